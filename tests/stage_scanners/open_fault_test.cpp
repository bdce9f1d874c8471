// Failures of Open that both stage plug-ins report alike: the host API's exception passes with its
// text alone, and a machine without PROGRAMDATA gets the contract's error that names the plug-in.
#include <gtest/gtest.h>

#include <string>

#include "qvapi/exception.h"
#include "stage_plugin.h"

namespace {

class StageScannerOpen : public ::testing::TestWithParam<const StagePlugin*> {
protected:
    const StagePlugin& scanner() const { return *GetParam(); }
};

// What Open threw, or "(opened)".
std::string OpenText(IScanner01& scanner)
{
    try {
        scanner.Open();
    } catch (const IScannerBase::Exception& error) {
        EXPECT_FALSE(error.flag);
        return error.what();
    }
    return "(opened)";
}

TEST_P(StageScannerOpen, HostApiExceptionLeavesOpenWithItsTextAlone)
{
    const std::unique_ptr<StageRig> rig = scanner().MakeRig();
    Settings settings = scanner().DefaultSettings();
    settings["motorpresent"] = "0";
    rig->WriteSettings(settings);
    sim::SetThrowHook(sim::Operation::DeviceOpen, [](int) { throw qvapi::Exception("grabber gone"); });
    EXPECT_EQ(OpenText(rig->scanner()), "grabber gone");
    sim::SetThrowHook(sim::Operation::DeviceOpen, nullptr);
    EXPECT_EQ(rig->scanner().GetState(), ScannerCreated);
    rig->scanner().Open();
    EXPECT_EQ(rig->scanner().GetState(), ScannerReady);

    // An opened scanner's next Open fails the same way without PROGRAMDATA.
    ScopedEnv unset("PROGRAMDATA", nullptr);
    const std::string text = OpenText(rig->scanner());
    EXPECT_TRUE(scanner().IsError(text, "PROGRAMDATA undefined -- what kind of OS is this?!")) << text;
}

TEST_P(StageScannerOpen, OpenWithoutProgramDataNamesTheScannerSource)
{
    const std::unique_ptr<StageRig> rig = scanner().MakeRig();
    ScopedEnv unset("PROGRAMDATA", nullptr);
    const std::string text = OpenText(rig->scanner());
    EXPECT_TRUE(scanner().IsError(text, "PROGRAMDATA undefined -- what kind of OS is this?!")) << text;
    EXPECT_EQ(rig->scanner().GetState(), ScannerCreated);
}

INSTANTIATE_OVER_STAGE_SCANNERS(StageScannerOpen);

}  // namespace
