// The plug-ins' exceptions: message form, handler matching across dlopen, copied flag.
#include <gtest/gtest.h>

#include <memory>
#include <cctype>

#include "IScanner01.h"
#include "plugin_library.h"
#include "qvapi/exception.h"
#include "test_paths.h"

namespace {

// "<text>\nfile: <source>, line: <n>" with n a decimal number without leading zeros.
bool HasSuffixForm(const std::string& message, const std::string& text, const std::string& source)
{
    // For "Scanner is busy!" and "Ferrolin" the head ends in "file: Ferrolin, line: ", and only
    // the number may follow it.
    const std::string head = text + "\nfile: " + source + ", line: ";
    // A message shorter than the head compares unequal, and one that equals it has no number;
    // rejecting both here guarantees that number[0] below exists.
    if (message.compare(0, head.size(), head) != 0 || message.size() == head.size())
        return false;
    const std::string number = message.substr(head.size());
    // Turns away "042" and also a lone "0".
    if (number[0] == '0')
        return false;
    // The cast keeps a negative char out of isdigit, whose behaviour would be undefined for it.
    for (char c : number)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

TEST(Exceptions, SuffixNamesSourceAndLine)
{
    EXPECT_EQ(ErrorText("Scanner is busy!", "Ferrolin", 42), "Scanner is busy!\nfile: Ferrolin, line: 42");
    // The suffix is added even to an empty text, so the message then begins with the line break.
    EXPECT_EQ(ErrorText("", "xmlconfiguration", 7), "\nfile: xmlconfiguration, line: 7");
}

TEST(Exceptions, FlagFalseOnConstructionAndCopies)
{
    IScannerBase::Exception original("text");
    EXPECT_FALSE(original.flag);
    IScannerBase::Exception copy(original);
    EXPECT_FALSE(copy.flag);
    EXPECT_STREQ(copy.what(), "text");
    CGenericException generic("generic");
    EXPECT_FALSE(CGenericException(generic).flag);
}

TEST(Exceptions, EmptyTextGivesEmptyMessage)
{
    IScannerBase::Exception error("");
    EXPECT_STREQ(error.what(), "");
    // Calling through the base reference shows that what() is overridden, not merely hidden.
    const std::exception& base = error;
    EXPECT_STREQ(base.what(), "");
}

TEST(Exceptions, HostApiExceptionKeepsItsText)
{
    try {
        throw qvapi::Exception("grabber gone");
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "grabber gone");
    }
}

// A plug-in's throw is caught by each of the three handler types the host may use.
template <typename Handler>
std::string CatchStartBeforeOpen()
{
    PluginLibrary library(PluginPath("Ferrolin"), false);
    std::unique_ptr<IScanner01> scanner = library.CreateScanner();
    try {
        scanner->StartScan();
    } catch (const Handler& error) {
        EXPECT_EQ(scanner->GetState(), ScannerCreated);
        // The text is copied into the returned string before the exception, the scanner and the
        // library object are destroyed.
        return error.what();
    }
    // This text fails HasSuffixForm, so the caller's one check also covers a start that did not
    // throw. An exception of another type leaves the function and fails the test.
    return "nothing thrown";
}

TEST(Exceptions, PluginThrowCaughtByEveryHandlerType)
{
    EXPECT_TRUE(HasSuffixForm(CatchStartBeforeOpen<IScannerBase::Exception>(), "Scanner is busy!", "Ferrolin"));
    EXPECT_TRUE(HasSuffixForm(CatchStartBeforeOpen<CGenericException>(), "Scanner is busy!", "Ferrolin"));
    EXPECT_TRUE(HasSuffixForm(CatchStartBeforeOpen<std::exception>(), "Scanner is busy!", "Ferrolin"));
}

TEST(Exceptions, PlenartRefusesStartBeforeOpen)
{
    PluginLibrary library(PluginPath("Plenart"), false);
    std::unique_ptr<IScanner01> scanner = library.CreateScanner();
    try {
        scanner->StartScan();
        // FAIL records the failure and returns from the test, so the state check at the end runs
        // only after a throw.
        FAIL() << "StartScan before Open must throw";
    } catch (const IScannerBase::Exception& error) {
        EXPECT_TRUE(HasSuffixForm(error.what(), "Scanner is not ready.", "Plenart")) << error.what();
        EXPECT_FALSE(error.flag);
    }
    EXPECT_EQ(scanner->GetState(), ScannerCreated);
}

}  // namespace
