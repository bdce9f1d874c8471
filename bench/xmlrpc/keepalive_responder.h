// An HTTP responder on loopback that answers every XML-RPC call with its own parameters and keeps
// the connection open whenever the client allows it: the peer for the calls-per-second comparison.
#pragma once

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Answers on 127.0.0.1 at a port of its own from construction to destruction, one thread per
// connection. The answer costs next to nothing, so a client's calls per second measure the client.
// Built and destroyed on one thread; the destructor closes every connection and joins its threads.
class KeepAliveResponder {
public:
    KeepAliveResponder();
    ~KeepAliveResponder();
    KeepAliveResponder(const KeepAliveResponder&) = delete;
    KeepAliveResponder& operator=(const KeepAliveResponder&) = delete;

    std::string Uri() const;
    bool Up() const { return m_port != 0; }
    // Connections accepted so far.
    int Connections() const { return m_connections.load(); }

private:
    void Accept();
    struct Server;
    void Serve(Server& server);

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_acceptor;
    struct Server {
        int socket;
        std::thread thread;
        bool done = false;
    };
    std::mutex m_mutex;  // guards m_servers and each entry's done flag
    std::list<Server> m_servers;
};
