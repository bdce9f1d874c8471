// Python peers for the XML-RPC tests: started on a free loopback port, stopped by process id.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "subprocess.h"
#include "test_paths.h"

class PythonPeer {
public:
    // script: a file under sim/; extra: further arguments after --port-file.
    explicit PythonPeer(const std::string& script, const std::vector<std::string>& extra = {});
    int port() const { return m_port; }
    // "http://127.0.0.1:<port><path>"
    std::string Uri(const std::string& path = "/RPC2") const;

private:
    TempDir m_dir;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
};
