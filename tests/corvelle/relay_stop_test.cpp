// How fast a stop reaches the relayed stage: ahead of a scan's stream of motion polls, and within a
// bounded time whatever a device that stops answering does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IScanner01.h"
#include "XmlRpcClient.h"
#include "motorcontroller.h"
#include "polling.h"
#include "relay_fixture.h"
#include "xmlconfiguration.h"

namespace {

using Clock = std::chrono::steady_clock;

struct RelayedStage {
    explicit RelayedStage(const RelayDevice& device)
    {
        corvelle::CreateMotorClient(client, device.address());
        controller.Load(store);
        controller.motorpresent = true;
    }
    CXMLConfiguration store;
    std::shared_ptr<XmlRpcClient> client;
    corvelle::CMotorController controller{store, client};
};

// A scan's wait for the stage: polls IsMoving without pause until cancelled or until a poll fails,
// as the scan worker does. Owned by the test; joined by its destructor.
class Poller {
public:
    explicit Poller(corvelle::CMotorController& controller)
        : m_thread([this, &controller] {
              try {
                  while (!m_cancel) {
                      controller.IsMoving();
                      ++m_polls;
                  }
              } catch (const IScannerBase::Exception&) {
                  m_failed = true;
              }
          })
    {
    }
    ~Poller() { Join(); }
    // Asks the poller to end and waits for it.
    void Join()
    {
        m_cancel = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int polls() const { return m_polls; }
    bool failed() const { return m_failed; }

private:
    std::atomic<bool> m_cancel{false};
    std::atomic<int> m_polls{0};
    std::atomic<bool> m_failed{false};
    std::thread m_thread;
};

TEST(RelayStop, ReachesTheDeviceWithin100msWhileAScanPolls)
{
    const int kStops = 20;
    // A move that lasts far longer than the test, and answers as slow as the controller's serial line.
    RelayDevice device({"--time-scale", "50", "--pace"});
    RelayedStage stage(device);
    stage.controller.MoveToStartPos();
    Poller poller(stage.controller);
    while (poller.polls() < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // What the stop waits for is counted in polls, which a loaded machine does not change: at most the
    // poll in flight when it was asked for (and the next one, should this thread be slow to look).
    // Without priority it queues behind a run of polls. Its time is checked on the median.
    std::vector<double> seconds;
    int mostPollsPassed = 0;
    for (int i = 0; i < kStops; ++i) {
        const int pollsBefore = poller.polls();
        const Clock::time_point start = Clock::now();
        stage.controller.Stop();  // returns once the device has answered it
        seconds.push_back(SecondsSince(start));
        mostPollsPassed = std::max(mostPollsPassed, poller.polls() - pollsBefore);
        // The polls go on between the stops.
        while (poller.polls() < pollsBefore + 3)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    poller.Join();
    EXPECT_FALSE(poller.failed());
    EXPECT_LE(mostPollsPassed, 2) << "a stop waited behind the polls";
    std::sort(seconds.begin(), seconds.end());
    EXPECT_LT(seconds[seconds.size() / 2], 0.1) << "slowest stop " << seconds.back() << " s";
    std::size_t stops = 0;
    for (const std::string& text : device.Relayed())
        stops += text == "\\x1b";
    EXPECT_EQ(stops, static_cast<std::size_t>(kStops));
}

// A scan that winds down after a cancel holds its texts to the stop's bound; the ESC and the texts of
// other threads (the dialog's) are not held to it.
TEST(RelayStop, AWorkersDeadlineEndsItsTextsButNeitherTheStopNorOtherThreads)
{
    RelayDevice device({"--fault", "mc.command=slow:1.5"});
    RelayedStage stage(device);
    corvelle::RelayExchangeDeadline windDown;
    windDown.Limit(Clock::now() + std::chrono::milliseconds(500));

    Clock::time_point start = Clock::now();
    EXPECT_THROW(stage.controller.IsMoving(), IScannerBase::Exception);
    EXPECT_GE(SecondsSince(start), 0.45);
    EXPECT_LT(SecondsSince(start), 1.4);

    start = Clock::now();
    EXPECT_NO_THROW(stage.controller.Stop());
    EXPECT_GE(SecondsSince(start), 1.4) << "the ESC was cut short";

    bool otherFailed = true;
    std::thread other([&] {
        try {
            stage.controller.IsMoving();
            otherFailed = false;
        } catch (const IScannerBase::Exception&) {
        }
    });
    other.join();
    EXPECT_FALSE(otherFailed) << "another thread's text was held to this thread's deadline";
}

// A device that stops answering (silent, half an answer, a dropped connection): a poll fails, the
// dialog's STOP returns, and a cancelled scan wait ends, each within 5 s.
class SilentRelay : public ::testing::TestWithParam<const char*> {
protected:
    // Without the relay's own bound an exchange would wait for the transport's default (999 s); the
    // cap keeps a regression from stalling the suite while still failing the 5 s bound.
    ScopedEnv m_cap{"SCANNER_WININET_TIMEOUT_CAP_MS", "8000"};
};

TEST_P(SilentRelay, EveryStopPathIsBounded)
{
    RelayDevice device({"--fault", GetParam()});
    RelayedStage stage(device);

    Clock::time_point start = Clock::now();
    EXPECT_THROW(stage.controller.IsMoving(), IScannerBase::Exception);
    EXPECT_LT(SecondsSince(start), 5.0);

    // STOP while a scan's poll hangs on the device: it waits for that poll, then for its own exchange.
    Poller poller(stage.controller);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    start = Clock::now();
    EXPECT_THROW(stage.controller.Stop(), IScannerBase::Exception);
    EXPECT_LT(SecondsSince(start), 5.0);

    start = Clock::now();
    poller.Join();
    EXPECT_LT(SecondsSince(start), 5.0);
}

INSTANTIATE_TEST_SUITE_P(Faults, SilentRelay,
                         ::testing::Values("mc.command=hang", "mc.command=half", "mc.command=drop"));

}  // namespace
