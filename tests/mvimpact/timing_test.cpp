// The stand-in's timing from the first queued request: it delivers on time while another thread keeps
// the process's memory map busy and while a second grabber is set up. Run alone (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LargeBuffer.h"
#include "mvIMPACT/acquire.h"
#include "mvIMPACT/acquire_simulation.h"

namespace mv = mvIMPACT::acquire;
namespace sim = mvIMPACT::acquire::simulation;

namespace {

// Keeps a 256 MB raster of huge pages being mapped and prefaulted on a thread of its own for as long as
// it lives, as a scan prepares its raster: the process's memory map is busy all that time.
class PrefaultingThread {
public:
    PrefaultingThread()
        : m_thread([this] {
              while (!m_stop) {
                  LargeBuffer raster(size_t(256) << 20);
                  raster.Prefault([this] { return m_stop.load(); });
              }
          })
    {
    }
    ~PrefaultingThread()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A grabber that acquires, served as a camera's thread serves it: the thread sets the request count
// and queues all but one, then takes every finished request, unlocks the one before and queues a new
// one; the frames taken are kept.
class ServedGrabber {
public:
    // Opens device `index` of `manager` and starts its thread with `requests` requests; returns once
    // they are queued.
    ServedGrabber(mv::DeviceManager& manager, int index, int requests)
        : m_device(manager.getDevice(static_cast<unsigned int>(index)))
    {
        m_device->open();
        m_functions = std::make_unique<mv::FunctionInterface>(m_device);
        m_thread = std::thread([this, requests] { Serve(requests); });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_queued.wait(lock, [this] { return m_acquiring; });
    }
    ~ServedGrabber()
    {
        Stop();
        m_device->close();
    }
    // Waits until the grabber has acquired for `seconds` since its requests were queued.
    void AcquireFor(double seconds) const
    {
        std::this_thread::sleep_until(m_started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(seconds)));
    }
    // The frames taken, in their order; after Stop.
    std::vector<int64_t> Frames() const { return m_frames; }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void Serve(int requests)
    {
        mv::SystemSettings(m_device).requestCount.write(requests);
        for (int i = 0; i < requests - 1; ++i)
            m_functions->imageRequestSingle();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_started = std::chrono::steady_clock::now();
            m_acquiring = true;
            m_queued.notify_all();
        }
        int held = -1;
        while (!m_stop) {
            const int number = m_functions->imageRequestWaitFor(100);
            if (number < 0)
                continue;
            m_frames.push_back(m_functions->getRequest(number)->infoFrameNr.read());
            if (held >= 0)
                m_functions->imageRequestUnlock(held);
            held = number;
            m_functions->imageRequestSingle();
        }
    }

    mv::Device* m_device;
    std::unique_ptr<mv::FunctionInterface> m_functions;
    std::mutex m_mutex;
    std::condition_variable m_queued;
    bool m_acquiring = false;
    std::chrono::steady_clock::time_point m_started;
    std::atomic<bool> m_stop{false};
    std::vector<int64_t> m_frames;
    std::thread m_thread;
};

// A thread that sleeps a millisecond at a time for as long as it lives, keeping how much longer than
// that the machine kept it waiting at the most: how busy the machine was meanwhile.
class SchedulingProbe {
public:
    SchedulingProbe()
        : m_thread([this] {
              while (!m_stop) {
                  const auto begin = std::chrono::steady_clock::now();
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  const double over =
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() - 0.001;
                  if (over > m_longest)
                      m_longest = over;
              }
          })
    {
    }
    ~SchedulingProbe()
    {
        m_stop = true;
        m_thread.join();
    }
    double LongestDelay() const { return m_longest; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_longest{0.0};
    std::thread m_thread;
};

// A grabber does its one-time work before it acquires, never on its line clock: the open draws the
// chart and maps the first request buffers, setting the request count maps the rest, and the clock
// starts with the first queued request. So at 44,100 lines/s in 32-line blocks of 7,296 pixels, with
// the 30 requests a camera queues for that rate, no block finds the queue empty and none is late over
// the first 200 ms, while another thread keeps the memory map busy preparing a raster: neither for
// one grabber, nor for two opened one after the other (the second's set-up while the first acquires).
// "Late" here is later than the 20 ms of lines that a camera's queue holds: a chart drawn or a
// buffer mapped on the clock costs 50 ms and more. A busy machine (a sanitizer's build beside other
// programs) keeps any thread from running now and then, the producer's as well as the one serving
// the queue; a thread that only sleeps, watched meanwhile, tells how long: the producer may be late
// by twice that too, and a machine that kept it waiting 10 ms, half the queue, may cost blocks.
// ThreadSanitizer makes the producer's own work several times slower, the one-time work on the clock
// that this test is about too (hundreds of ms there): the allowance doubles under it. It slows the
// thread that serves the queue as much, which then is no grabber client's pace: overruns and the
// order of the blocks are checked without it.
#if defined(__SANITIZE_THREAD__)
constexpr double kInstrumentedSlowdown = 2.0;
#else
constexpr double kInstrumentedSlowdown = 1.0;
#endif

TEST(StandInTiming, NoLateBlockAndNoOverrunFromTheFirstQueuedRequest)
{
    for (const int grabbers : {1, 2}) {
        SCOPED_TRACE(std::to_string(grabbers) + " grabber(s)");
        sim::MachineConfig config;
        config.devices = grabbers;
        config.lineRate = 44100;
        config.width = 7296;
        config.blockLines = 32;
        sim::Reset(config);
        mv::DeviceManager manager;
        std::vector<std::vector<int64_t>> frames;
        double machineDelay = 0;
        bool servedAtPace = false;
        {
            SchedulingProbe probe;
            PrefaultingThread prefaulting;
            std::vector<std::unique_ptr<ServedGrabber>> served;
            for (int d = 0; d < grabbers; ++d)
                served.push_back(std::make_unique<ServedGrabber>(manager, d, 30));
            served.back()->AcquireFor(0.2);
            // Read while every grabber is still served: once its thread stops, its queue runs dry.
            machineDelay = probe.LongestDelay();
            servedAtPace = machineDelay < 0.010 && kInstrumentedSlowdown == 1.0;
            for (int d = 0; d < grabbers; ++d) {
                const sim::Counters counters = sim::GetCounters(d);
                EXPECT_LT(counters.longestLate, kInstrumentedSlowdown * (0.020 + 2 * machineDelay))
                    << "grabber " << d + 1 << "; a sleeping thread waited up to " << machineDelay * 1e3 << " ms";
                if (servedAtPace)
                    EXPECT_EQ(0u, counters.overruns) << "grabber " << d + 1;
            }
            for (auto& grabber : served) {
                grabber->Stop();
                frames.push_back(grabber->Frames());
            }
        }
        // Every block of the line clock from the grabber's first one came, in order.
        for (int d = 0; d < grabbers && servedAtPace; ++d) {
            ASSERT_FALSE(frames[d].empty()) << "grabber " << d + 1;
            for (size_t i = 1; i < frames[d].size(); ++i)
                ASSERT_EQ(frames[d][i - 1] + 1, frames[d][i]) << "grabber " << d + 1 << ", block " << i;
        }
        sim::Reset(sim::MachineConfig());
    }
}

}  // namespace
