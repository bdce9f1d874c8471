// Every plug-in answers the contract's fixed slots with the same values, loaded through dlopen.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "plugin_library.h"
#include "test_paths.h"

namespace {

// Holds the plug-ins to a table of expected answers: each test loads a library by name, creates
// scanners from it and compares descriptions, states and fixed values. The table feeds the
// per-plug-in tests and the one that keeps all six loaded together, while the last test walks
// Lintaro alone through its operations. A library is declared before the scanners made from it
// throughout, so the scanners are destroyed first.
struct PluginCase {
    const char* name;
    const char* description;
    int initialState;
    bool defaultDescriptor;  // slot 13 returns the default-constructed record at any time
};

// Halvisto is the one row that starts in ScannerReady. Only Plenart and Lintaro set the last
// field, so the raster record is compared for those two and skipped for the other four.
const PluginCase kPlugins[] = {
    {"Ferrolin", "Generic Setup with MV Grabber and MForce controller", ScannerCreated, false},
    {"Gemmaris", "Dual Setup with MV Grabber and MForce controller", ScannerCreated, false},
    {"Corvelle", "Verdane Desktop", ScannerCreated, false},
    {"Plenart", "Plenart", ScannerCreated, true},
    {"Halvisto", "Verdane inspection, raw image transport", ScannerReady, false},
    {"Lintaro", "place holder", ScannerCreated, true},
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// PluginCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const PluginCase& plugin, std::ostream* out)
{
    *out << plugin.name;
}

class Conformance : public ::testing::TestWithParam<PluginCase> {};

TEST_P(Conformance, FixedSlotsAndInitialState)
{
    const PluginCase& plugin = GetParam();
    PluginLibrary library(PluginPath(plugin.name), false);
    std::unique_ptr<IScanner01> scanner = library.CreateScanner();
    ASSERT_TRUE(scanner);
    EXPECT_EQ(scanner->GetInterfaceVersion(), 1);
    EXPECT_EQ(scanner->GetDescription(), plugin.description);
    EXPECT_EQ(scanner->GetEmptyText(), "");
    EXPECT_EQ(scanner->GetZero(), 0);
    EXPECT_EQ(scanner->GetState(), plugin.initialState);
    scanner->DoNothing();
    EXPECT_EQ(scanner->GetState(), plugin.initialState);
    if (plugin.defaultDescriptor) {
        const raster_descriptor_t expected;
        const raster_descriptor_t actual = scanner->GetRasterDescriptor();
        // Compares the whole record byte for byte, padding included, so a field added later is
        // covered without a change here.
        EXPECT_EQ(std::memcmp(&expected, &actual, sizeof expected), 0);
    }
    scanner.reset();  // deletion through slot 1 (checked for leaks under AddressSanitizer)
}

TEST_P(Conformance, TwoObjectsFromOneLibrary)
{
    PluginLibrary library(PluginPath(GetParam().name), false);
    std::unique_ptr<IScanner01> first = library.CreateScanner();
    std::unique_ptr<IScanner01> second = library.CreateScanner();
    EXPECT_NE(first.get(), second.get());
    // The first object goes before the second is asked, so an answer that depended on the first
    // would show up here.
    first.reset();
    EXPECT_EQ(second->GetDescription(), GetParam().description);
}

// The plug-in name ends the test name, as in
// AllPlugins/Conformance.TwoObjectsFromOneLibrary/Ferrolin, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllPlugins, Conformance, ::testing::ValuesIn(kPlugins),
                         [](const ::testing::TestParamInfo<PluginCase>& info) { return info.param.name; });

// All six in one process with RTLD_GLOBAL: each still answers with its own classes.
TEST(ConformanceGlobal, AllPluginsLoadedGloballyKeepTheirOwnClasses)
{
    std::vector<std::unique_ptr<PluginLibrary>> libraries;
    std::vector<std::unique_ptr<IScanner01>> scanners;
    for (const PluginCase& plugin : kPlugins) {
        libraries.push_back(std::make_unique<PluginLibrary>(PluginPath(plugin.name), true));
        scanners.push_back(libraries.back()->CreateScanner());
    }
    // Asks only once all six are loaded, so a later library taking over an earlier one's symbols
    // is noticed. Both vectors follow the table's order, which lets one index serve all.
    for (size_t i = 0; i < scanners.size(); ++i) {
        EXPECT_EQ(scanners[i]->GetDescription(), kPlugins[i].description);
        EXPECT_EQ(scanners[i]->GetState(), kPlugins[i].initialState);
    }
    scanners.clear();
}

// Lintaro acquires nothing: every operation is accepted in any order, before Open too, and changes
// nothing the host can see.
TEST(PlaceholderSlots, EveryOperationLeavesTheScannerAsCreated)
{
    PluginLibrary library(PluginPath("Lintaro"), false);
    std::unique_ptr<IScanner01> scanner = library.CreateScanner();
    std::unique_ptr<IScanner01> other = library.CreateScanner();
    const raster_descriptor_t defaults;
    // The order counts: the first StartScan has to run before any Open. The lambdas capture
    // nothing, which is what lets them convert to plain function pointers.
    const struct {
        const char* name;
        void (*call)(IScanner01&);
    } operations[] = {
        {"StartScan before Open", [](IScanner01& s) { s.StartScan(); }},
        {"StopScan", [](IScanner01& s) { s.StopScan(); }},
        {"Open", [](IScanner01& s) { s.Open(); }},
        {"StartScan", [](IScanner01& s) { s.StartScan(); }},
        {"Open again", [](IScanner01& s) { s.Open(); }},
        {"Close", [](IScanner01& s) { s.Close(); }},
        {"DoNothing", [](IScanner01& s) { s.DoNothing(); }},
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.name);
        EXPECT_NO_THROW(operation.call(*scanner));
        EXPECT_EQ(scanner->GetState(), ScannerCreated);
        EXPECT_EQ(scanner->GetProgress(), 0.0);
        const raster_descriptor_t descriptor = scanner->GetRasterDescriptor();
        EXPECT_EQ(std::memcmp(&descriptor, &defaults, sizeof defaults), 0);
    }
    // "place holder" is 5 + 1 + 6 = 12 characters.
    EXPECT_EQ(scanner->GetDescription().size(), 12u);

    scanner.reset();  // the other object does not depend on the first one
    other->StartScan();
    EXPECT_EQ(other->GetState(), ScannerCreated);
    EXPECT_EQ(other->GetProgress(), 0.0);
    EXPECT_EQ(other->GetDescription(), "place holder");
}

}  // namespace
