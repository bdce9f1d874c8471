// A loopback HTTP peer that answers every request with whatever bytes it is given, for the fuzz
// target that feeds a peer's answers to the transport.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// Any thread may call SetAnswer and port. The peer's one thread is started by the constructor and
// stopped and joined by the destructor (within a tenth of a second once its current answer is done).
class AnsweringPeer {
public:
    // Listens on 127.0.0.1, on a port the system picks; throws std::runtime_error when it cannot.
    AnsweringPeer();
    ~AnsweringPeer();
    AnsweringPeer(const AnsweringPeer&) = delete;
    AnsweringPeer& operator=(const AnsweringPeer&) = delete;

    int port() const { return m_port; }
    // The bytes every following connection gets: after its request has been read whole (the header
    // block and the body that its Content-Length announces), the answer is written and the
    // connection closed.
    void SetAnswer(std::string answer);

private:
    void Run();
    void Answer(int connection);

    int m_listener = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::string m_answer;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
