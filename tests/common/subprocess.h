// Child processes for tests: simulators and command-line runs, always reaped.
#pragma once

#include <string>
#include <vector>

// Runs a command to completion; returns its exit status and what it printed (stdout and stderr).
// An empty working directory keeps the test's own.
struct CommandResult {
    int status;
    std::string output;
};
CommandResult RunCommand(const std::vector<std::string>& argv, double timeoutSeconds = 60,
                         const std::string& workingDirectory = "");

// A background process (a simulator). Its stdout goes to a file; the destructor ends it
// with SIGTERM, then SIGKILL after a grace period, and reaps it.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& logPath = "");
    // Standard output to stdoutFd (a pipe's write end, say, which the caller then closes), standard
    // error to the file at logPath.
    ChildProcess(const std::vector<std::string>& argv, const std::string& logPath, int stdoutFd);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return m_pid; }
    bool running();
    // Waits (bounded) for the process to end by itself; true when it did. Stop then returns its status.
    bool WaitForExit(double timeoutSeconds);
    // Sends SIGTERM and waits (bounded); returns the exit status.
    int Stop(double graceSeconds = 3);

private:
    int m_pid;
    bool m_reaped;
    int m_status;
};

// Waits until a file exists and (optionally) contains the given text; false on time-out.
bool WaitForFile(const std::string& path, const std::string& contains = "", double timeoutSeconds = 10);
