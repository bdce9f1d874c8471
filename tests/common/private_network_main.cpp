// main of a gtest program whose tests run inside a private network namespace.
#include <gtest/gtest.h>

#include "private_network.h"

int main(int argc, char** argv)
{
    RunInPrivateNetwork(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
