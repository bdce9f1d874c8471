// The module file name layer.
#include <gtest/gtest.h>

#include <unistd.h>

#include "lattice/raster.h"
#include "modulepath.h"

namespace {

// Checks that ModuleFileName gives the path of the file holding an address, for this program and
// for a shared library, and that a null address gives an empty name and a nonzero error.
int SymbolOfThisProgram() { return 7; }

TEST(ModulePath, NamesTheFileThatHoldsTheAddress)
{
    int error = -1;
    // Readlink writes no terminator, so the array is zeroed and its last byte is kept out of the
    // call.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    EXPECT_EQ(self, ModuleFileName(reinterpret_cast<const void*>(&SymbolOfThisProgram), error));
    EXPECT_EQ(0, error);

    const std::string library = ModuleFileName(reinterpret_cast<const void*>(&get_sl_size), error);
    EXPECT_EQ(0, error);
    ASSERT_GT(library.size(), 1u);
    EXPECT_EQ('/', library[0]);
    EXPECT_NE(std::string::npos, library.find("liblattice.so"));

    EXPECT_EQ("", ModuleFileName(nullptr, error));
    EXPECT_NE(0, error);
}

}  // namespace
