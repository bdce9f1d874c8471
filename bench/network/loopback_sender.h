// The sending side of the network benchmarks: a listener on a loopback address that sends a given
// number of bytes to the next connection, as fast as the socket takes them.
#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

// Owned by the benchmark's thread; each Serve starts one sending thread that Finish joins.
class LoopbackSender {
public:
    LoopbackSender(const std::string& address, int port);
    ~LoopbackSender();
    LoopbackSender(const LoopbackSender&) = delete;
    LoopbackSender& operator=(const LoopbackSender&) = delete;

    // The next connection gets bytes bytes, then our close; the thread waits for the client's close.
    void Serve(std::size_t bytes);
    // Joins the sending thread; false when it gave up (no connection within 10 s) or could not send all.
    bool Finish();

private:
    void Send(std::size_t bytes);

    int m_listener;
    std::vector<unsigned char> m_block;  // what every send takes its bytes from, touched once up front
    std::thread m_thread;
    bool m_ok;
};

// A plain receive loop: connects and reads into buffer until it is full or the peer closes.
std::size_t PlainReceive(const std::string& address, int port, unsigned char* buffer, std::size_t size);
