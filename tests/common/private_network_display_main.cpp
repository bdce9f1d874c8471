// main of a gtest program whose tests run inside a private network namespace and build windows.
#include <gtest/gtest.h>

#include "private_network.h"

int main(int argc, char** argv)
{
    RunInPrivateNetworkWithDisplay(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
