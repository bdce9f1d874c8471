// Catching across the plug-in's edge and taking the message suffix apart.
#include "contract_error.h"

#include <exception>
#include <regex>

#include <gtest/gtest.h>

#include "IScanner01.h"

// Turns the outcome of a call into text a test can compare, and splits that text into message and
// source. Nothing is rethrown: each unwanted outcome records its own failure.
std::string ContractError(const std::function<void()>& call)
{
    try {
        call();
    } catch (const IScannerBase::Exception& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not the contract's exception: " << e.what();
        return "";
    } catch (...) {
        ADD_FAILURE() << "not the contract's exception (no std::exception)";
        return "";
    }
    ADD_FAILURE() << "nothing thrown";
    return "";
}

std::string WithoutSuffix(const std::string& message, const std::string& source)
{
    std::smatch parts;
    // The greedy first group also spans newlines, so only the last suffix is cut: "a\nb\nfile: x,
    // line: 12" gives "a\nb" and "x".
    static const std::regex suffixed(R"(([\s\S]*)\nfile: ([^,\n]*), line: [1-9][0-9]*)");
    if (!std::regex_match(message, parts, suffixed)) {
        ADD_FAILURE() << "no file/line suffix in: " << message;
        return message;
    }
    EXPECT_EQ(source, parts[2].str()) << message;
    return parts[1].str();
}
