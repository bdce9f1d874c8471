// The scanner device simulator (sim/corvelle_device.py) as a test peer, and its log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "subprocess.h"
#include "test_paths.h"

// sim/corvelle_device.py with the given options, ready (both servers bound) once constructed;
// ended and reaped on destruction.
class CorvelleDevice {
public:
    explicit CorvelleDevice(const std::vector<std::string>& options = {});
    ~CorvelleDevice();
    CorvelleDevice(const CorvelleDevice&) = delete;
    CorvelleDevice& operator=(const CorvelleDevice&) = delete;

    // Options for XML-RPC alone on one loopback address (no discovery, nothing on 0.0.0.0), for
    // tests outside a private network namespace.
    static std::vector<std::string> RpcOnlyOn(const std::string& address);

    // The details of every log line of one kind ("udp", "reply", "body", "call", "relay",
    // "fault"), in order, without time stamp and kind.
    std::vector<std::string> Log(const std::string& kind) const;
    // The same with each line's time stamp (seconds since the device started).
    struct TimedLine {
        double seconds;
        std::string details;
    };
    std::vector<TimedLine> TimedLog(const std::string& kind) const;
    // Log(kind) once one of its lines contains `text`, or after `seconds`.
    std::vector<std::string> WaitForLog(const std::string& kind, const std::string& text, double seconds = 10) const;
    // Everything the device wrote (log and errors), for failure messages.
    std::string Output() const;
    // The simulator's process, e.g. to freeze it (SIGSTOP) as a device that stops answering.
    int Pid() const { return m_process->pid(); }

private:
    TempDir m_dir;
    std::string m_log;
    std::unique_ptr<ChildProcess> m_process;
};
