// The debugger output channel: stderr by default, or a sink installed by a test.
#include "debug_output.h"

#include <cstdio>

namespace debugoutput {
namespace {

std::mutex& SinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

Sink& CurrentSink()
{
    static Sink sink;
    return sink;
}

}  // namespace

void SetSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(SinkMutex());
    CurrentSink() = std::move(sink);
}

Capture::Capture()
{
    SetSink([this](const std::string& message) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(message);
    });
}

Capture::~Capture()
{
    SetSink(Sink());
}

std::vector<std::string> Capture::Messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

int Capture::Count(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = 0;
    for (const std::string& message : m_messages)
        count += message == text ? 1 : 0;
    return count;
}

}  // namespace debugoutput

void OutputDebugStringA(const char* text)
{
    const std::string message = text ? text : "";
    // Held while the sink runs, so a Capture being destroyed never receives a message half-way.
    std::lock_guard<std::mutex> lock(debugoutput::SinkMutex());
    if (debugoutput::CurrentSink()) {
        debugoutput::CurrentSink()(message);
        return;
    }
    // One line a message on stderr: a message that ends its own line (as on the debugger output of
    // Windows, which adds nothing) gets no second line end.
    const bool ended = !message.empty() && message.back() == '\n';
    const std::string line = ended ? message : message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}
