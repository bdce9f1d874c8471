// The failed requests (or unusable pairs of blocks) in a row that fail a grabber camera's capture.
#pragma once

#include <string>

// A capture fails at the first failed request (or unusable pair) past this many in a row.
constexpr int kGrabberFailureLimit = 10;

// An acquisition thread's run of failed requests (Gemmaris: unusable pairs). Every failure counts,
// also while no capture runs, so that failures just before a capture began count toward its limit; a
// usable block (or pair), and a capture that completes or fails, begin the run anew. Acquisition
// thread only.
class FailureRun {
public:
    void Count() { m_length += 1; }
    void Restart() { m_length = 0; }
    // True once the run is longer than kGrabberFailureLimit: the running capture fails.
    bool PastLimit() const { return m_length > kGrabberFailureLimit; }
    // The failure's text, "<what> <N> <items> in a row (the last: <last>)"; the run begins anew.
    std::string TakeFailure(const std::string& what, const std::string& items, const std::string& last)
    {
        const std::string text =
            what + " " + std::to_string(m_length) + " " + items + " in a row (the last: " + last + ")";
        m_length = 0;
        return text;
    }

private:
    int m_length = 0;
};
