// Replays a fuzz target's corpus (seeds and any kept findings) as an ordinary test. The program that
// compiles this in names the corpus folder, the suite and the fewest inputs the folder must hold.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_paths.h"

#ifndef FUZZ_CORPUS_DIR
#error "FUZZ_CORPUS_DIR names the corpus folder under the source tree"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(FUZZ_CORPUS_SUITE, EveryInputRunsClean)
{
    const std::string folder = SourcePath(FUZZ_CORPUS_DIR);
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr) << folder;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        SCOPED_TRACE(entry->d_name);
        const std::string data = ReadFile(folder + "/" + entry->d_name);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        ++count;
    }
    closedir(dir);
    EXPECT_GE(count, FUZZ_CORPUS_MIN_INPUTS);
}
