// The clean-up bound to a scan's scope: which ends of a scan stop the stage, in which order, and what
// happens when the stop itself fails.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "FailedScanCleanUp.h"
#include "IScanner01.h"
#include "MotorMotion.h"
#include "debug_output.h"

namespace {

// A stage whose texts are written down instead of sent; the motion code in front of it is the real one.
class RecordingStage : public MotorMotion, private MotorChannel {
public:
    RecordingStage()
        : MotorMotion(static_cast<MotorChannel&>(*this),
                      [](const std::string&, const std::function<bool()>&, const std::function<void()>&) {
                          return false;
                      })
    {
    }

    std::vector<std::string>* log = nullptr;
    bool stopFails = false;

private:
    MotionSettings TakeMotionSettings() override { return MotionSettings{StageSnapshot(), -1}; }
    void BeginConfiguration(const MotionSettings&) override {}
    void SendText(const std::string& text) override { log->push_back(text.substr(0, 2)); }
    bool AskMoving() override { return false; }
    void SendStop() override
    {
        if (stopFails)
            throw IScannerBase::Exception("motor controller: read error");
        log->push_back("ESC");
    }
};

enum class Way { Throws, EndsReady, EndsFailed };

struct Case {
    const char* name;
    bool stageScan;     // the scan drives the stage (WatchStage)
    bool moveBefore;    // a move went out before the scan began
    bool moveDuring;    // a move went out during the scan
    bool stopDuring;    // a stop went out after it
    bool stopFails;
    Way way;
    std::vector<std::string> expected;  // the stage's texts during the scan, then "clean-up"
    const char* told;                   // the debugger output, or nullptr for none
};

}  // namespace

TEST(FailedScanCleanUp, StopsTheStageOnceWhenAFailedScanLeftItMoving)
{
    const Case cases[] = {
        {"a failure after a move", true, false, true, false, false, Way::Throws, {"MA", "ESC", "clean-up"}, nullptr},
        {"a ScannerFailed end after a move", true, false, true, false, false, Way::EndsFailed,
         {"MA", "ESC", "clean-up"}, nullptr},
        {"a scan that ends ready", true, false, true, false, false, Way::EndsReady, {"MA"}, nullptr},
        {"a failure before any move of the scan", true, true, false, false, false, Way::Throws, {"clean-up"},
         nullptr},
        {"a failure after the stage was stopped", true, false, true, true, false, Way::Throws,
         {"MA", "ESC", "clean-up"}, nullptr},
        {"a scan without a stage", false, false, true, false, false, Way::Throws, {"MA", "clean-up"}, nullptr},
        {"a stop that fails", true, false, true, false, true, Way::Throws, {"MA", "clean-up"},
         "Ferrolin: stopping the stage failed: motor controller: read error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        RecordingStage stage;
        stage.log = &log;
        stage.stopFails = c.stopFails;
        if (c.moveBefore)
            stage.MoveToStartPos();
        log.clear();
        std::atomic<int> state(ScannerMovingToStart);
        debugoutput::Capture debug;
        try {
            FailedScanCleanUp failure(state, "Ferrolin");
            if (c.stageScan)
                failure.WatchStage(stage);
            failure.ThenCleanUp([&log] { log.push_back("clean-up"); });
            if (c.moveDuring)
                stage.MoveToStopPos();
            if (c.stopDuring)
                stage.Stop();
            if (c.way == Way::Throws)
                throw std::runtime_error("the scan failed");
            state = c.way == Way::EndsReady ? ScannerReady : ScannerFailed;
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(log, c.expected);
        EXPECT_EQ(debug.Messages(), c.told ? std::vector<std::string>{c.told} : std::vector<std::string>());
    }
}
