// Threads that keep the processors busy for as long as they live: a loaded machine for a test.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class BusyLoad {
public:
    explicit BusyLoad(unsigned threads)
    {
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([this] {
                volatile uint64_t spin = 0;
                while (!m_stop)
                    spin = spin + 1;
            });
    }
    ~BusyLoad()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

    // Half the processors, at least two threads.
    static unsigned HalfTheProcessors() { return std::max(2u, std::thread::hardware_concurrency() / 2); }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};
