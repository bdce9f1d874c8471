// The debugger output channel: OutputDebugStringA writes to stderr unless a sink is installed.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// One message to the debugger output. Any thread; a message is delivered whole.
void OutputDebugStringA(const char* text);

namespace debugoutput {

// Receives every message instead of stderr. An empty sink restores stderr.
using Sink = std::function<void(const std::string&)>;
void SetSink(Sink sink);

// Collects the messages for as long as it lives (tests). Any thread.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<std::string> Messages() const;
    // How many messages equal text exactly.
    int Count(const std::string& text) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

}  // namespace debugoutput
