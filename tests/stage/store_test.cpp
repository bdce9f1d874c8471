// The controller reads and writes the settings record through the store of the scanner that owns it.
#include <gtest/gtest.h>

#include <memory>

#include <boost/lexical_cast.hpp>

#include "IScanner01.h"
#include "motor_fixture.h"

namespace {

TEST(OwnerStore, EachControllerSavesIntoItsOwnStoreInAnyOrder)
{
    CXMLConfiguration first, second;
    std::unique_ptr<CMotorController> a(new CMotorController(first));
    std::unique_ptr<CMotorController> b(new CMotorController(second));
    a->startpos = 11;
    b->startpos = 22;
    a.reset();  // the older scanner goes first
    EXPECT_EQ(first.GetValue("startpos", "none"), "11");
    EXPECT_EQ(second.GetValue("startpos", "none"), "none");
    b.reset();
    EXPECT_EQ(second.GetValue("startpos", "none"), "22");
    EXPECT_EQ(first.GetValue("startpos", "none"), "11");
}

TEST(OwnerStore, InitializeLoadsFromItsOwnStore)
{
    SerialPortFolder folder;
    CXMLConfiguration mine, other;
    mine.SetValue("startpos", "33");
    other.SetValue("startpos", "44");
    CMotorController controller(mine);
    CMotorController bystander(other);
    controller.Initialize();  // motorpresent absent: nothing is opened
    EXPECT_EQ(controller.startpos, 33.0);
    EXPECT_EQ(bystander.startpos, 50.0);
}

// A record whose Load failed holds defaults mixed with stored values; it must not replace the file.
TEST(OwnerStore, FailedLoadIsNotWrittenBack)
{
    SerialPortFolder folder;
    CXMLConfiguration store;
    store.SetValue("motorpresent", "true");
    store.SetValue("startpos", "77");
    {
        CMotorController controller(store);
        EXPECT_THROW(controller.Initialize(), boost::bad_lexical_cast);
    }
    EXPECT_EQ(store.GetValue("startpos", "none"), "77");
    EXPECT_EQ(store.GetValue("motorpresent", "none"), "true");
}

}  // namespace
