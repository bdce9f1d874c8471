// Replays the XML-RPC fuzz target's corpus (seeds and any kept findings) as an ordinary test.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(XmlRpcFuzzCorpus, EveryInputRunsClean)
{
    const std::string folder = SourcePath("fuzz/xmlrpc/corpus");
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr) << folder;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string data = ReadFile(folder + "/" + entry->d_name);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        ++count;
    }
    closedir(dir);
    EXPECT_GE(count, 10);
}
