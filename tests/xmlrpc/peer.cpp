// Python peers for the XML-RPC tests.
#include "peer.h"

#include <stdexcept>

PythonPeer::PythonPeer(const std::string& script, const std::vector<std::string>& extra)
{
    const std::string portFile = m_dir / "port";
    std::vector<std::string> argv{SCANNER_PYTHON, SourcePath(script), "--port-file", portFile};
    argv.insert(argv.end(), extra.begin(), extra.end());
    m_process = std::make_unique<ChildProcess>(argv, m_dir / "log");
    // The child picks its own port, so nothing can connect before this file appears. On failure
    // the log is read into the message before unwinding destroys m_process and then m_dir, which
    // holds that log.
    if (!WaitForFile(portFile, "", 30))
        throw std::runtime_error(script + " did not report its port: " + ReadFile(m_dir / "log"));
    m_port = std::stoi(ReadFile(portFile));
}

std::string PythonPeer::Uri(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}
