// Child processes for tests: simulators and command-line runs, always reaped.
#include "subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_paths.h"

namespace {

// stdout and stderr go to outFd (errFd, when given, takes stderr); -1 keeps the test's own.
int Spawn(const std::vector<std::string>& argv, int outFd, const std::string& workingDirectory = "", int errFd = -1)
{
    // The pointer array borrows argv's strings, which outlive the call, and execvp does not change
    // them. It is built before fork, so the child need not allocate memory for it in a process
    // copied from a possibly threaded parent.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The child leads a process group whose id is its own pid, so kill(-pid) also reaches the
        // processes that it starts.
        setpgid(0, 0);
        // A test's child starts as a command from a terminal would, whatever ran the tests: a stop
        // signal that the test runner ignores (a background job of a script) is not ignored here.
        for (const int stopSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            signal(stopSignal, SIG_DFL);
        if (outFd >= 0) {
            // dup2's copies stay open across exec even when outFd itself is marked close-on-exec.
            // Without an errFd both streams share one file offset, so neither overwrites the
            // other.
            dup2(outFd, STDOUT_FILENO);
            dup2(errFd >= 0 ? errFd : outFd, STDERR_FILENO);
        }
        // A child that reads its standard input gets end of file at once instead of waiting for a
        // terminal.
        int nullFd = open("/dev/null", O_RDONLY);
        if (nullFd >= 0)
            dup2(nullFd, STDIN_FILENO);
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0)
            _exit(127);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process; 127 is the shell's status for a command it cannot find.
        _exit(127);
    }
    return pid;
}

// True means that the child is reaped: its pid may be reused, so it must not be signalled or
// waited for again. The deadline is tested after waitpid, so a time-out of 0 still makes one
// check.
bool WaitPid(int pid, int& status, double timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

// The output goes to a temporary file, not a pipe, because nobody reads while the command runs and
// a full pipe would block it.
CommandResult RunCommand(const std::vector<std::string>& argv, double timeoutSeconds,
                         const std::string& workingDirectory)
{
    std::string path = (std::filesystem::temp_directory_path() / "scannercmd.XXXXXX").string();
    std::vector<char> pattern(path.begin(), path.end());
    pattern.push_back('\0');
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    const int pid = Spawn(argv, fd, workingDirectory);
    close(fd);
    int status = 0;
    if (!WaitPid(pid, status, timeoutSeconds)) {
        // The whole group is killed, so no grandchild lives on. The child must still be reaped; -1
        // then marks the time-out, since the statuses computed below are not negative.
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        status = -1;
    } else {
        // An exit code is kept as it is; a death by signal becomes 128 plus its number, so SIGKILL
        // (9) gives 137.
        status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    CommandResult result{status, ReadFile(pattern.data())};
    unlink(pattern.data());
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logPath)
    : m_pid(-1), m_reaped(false), m_status(0)
{
    int fd = -1;
    if (!logPath.empty()) {
        fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot open " + logPath);
    }
    m_pid = Spawn(argv, fd);
    // The child has its own copy of the descriptor, so the test's copy is not needed.
    if (fd >= 0)
        close(fd);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logPath, int stdoutFd)
    : m_pid(-1), m_reaped(false), m_status(0)
{
    const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot open " + logPath);
    m_pid = Spawn(argv, stdoutFd, "", fd);
    close(fd);
}

ChildProcess::~ChildProcess()
{
    Stop();
}

// Asking also reaps a child that has ended. The status is kept here because a second waitpid could
// not deliver it again.
bool ChildProcess::running()
{
    if (m_reaped)
        return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_reaped = true;
        m_status = status;
        return false;
    }
    return true;
}

bool ChildProcess::WaitForExit(double timeoutSeconds)
{
    if (!m_reaped && WaitPid(m_pid, m_status, timeoutSeconds))
        m_reaped = true;
    return m_reaped;
}

// May be called repeatedly: once the child is reaped no signal is sent and the stored status is
// returned, 143 for a death by SIGTERM (15).
int ChildProcess::Stop(double graceSeconds)
{
    if (!m_reaped) {
        kill(m_pid, SIGTERM);
        int status = 0;
        if (!WaitPid(m_pid, status, graceSeconds)) {
            // The child enters its group only after fork, so the group may not exist yet; the
            // second kill reaches the child itself in that case.
            kill(-m_pid, SIGKILL);
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_status = status;
        m_reaped = true;
    }
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
}

bool WaitForFile(const std::string& path, const std::string& contains, double timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        // The whole file is read again in each round, since its writer may still be adding to it.
        if (access(path.c_str(), F_OK) == 0 &&
            (contains.empty() || ReadFile(path).find(contains) != std::string::npos))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
