// Step conversion, current conversion, the "PR MV" parse and the reply text, as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "IScanner01.h"
#include "MotorController.h"
#include "StepConversion.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Computed apart from the code under test, step by step in the controller's order.
long long Independent(double pitch, double deg, int microsteps, double x)
{
    volatile double a = 1.0 / pitch;
    volatile double b = 360.0 / deg;
    volatile double c = b * a;
    volatile double d = static_cast<double>(1 << microsteps) * c;
    volatile double e = d * x;
    volatile double f = e + 0.5;
    return static_cast<long long>(f);
}

TEST(StepConversion, TableInTheControllersOrder)
{
    struct Row {
        double pitch, deg;
        int microsteps;
        double x;
        long long expected;
    };
    const Row rows[] = {
        {10, 1.8, 8, 10, 51200},         // default acceleration
        {10, 1.8, 8, 15, 76800},         // default initial velocity
        {10, 1.8, 8, 80, 409600},        // default motion velocity
        {10, 1.8, 8, 1, 5120},           // +1 mm is the factor itself
        {10, 1.8, 8, -1, -5119},         // -1 mm is one smaller in magnitude
        {10, 1.8, 8, 0, 0},              // MA 0
        {10, 1.8, 8, 0.512 / 5120, 1},   // worth 0.512 steps
        {10, 1.8, 8, -0.512 / 5120, 0},  // worth -0.512 steps
        {3, 1.8, 0, 133.7325, 8915},     // other orders of the operations give 8916
    };
    for (const Row& row : rows) {
        const StepScale scale{row.pitch, row.deg, row.microsteps, 1 << row.microsteps};
        EXPECT_EQ(StepsFromLength(scale, row.x, "x"), row.expected) << row.pitch << " " << row.deg << " " << row.x;
    }
    // The order matters for that row: multiplying in another order lands on 8916.
    volatile double other = 1 * 360.0 / 1.8 / 3 * 133.7325 + 0.5;
    EXPECT_EQ(static_cast<long long>(other), 8916);

    // More scales, against the same order computed here operation by operation.
    const struct {
        double pitch, deg;
        int microsteps;
        double x;
    } more[] = {{1, 1.87654321, 8, 450}, {1, 1.87654321, 8, 10}, {2.5, 0.9, 4, 123.456},
                {5, 7.5, 2, -333.3333}, {-10, 1.8, 8, 50}, {0.7, 1.8, 6, 1e-3}};
    for (const auto& row : more) {
        const StepScale scale{row.pitch, row.deg, row.microsteps, 1 << row.microsteps};
        EXPECT_EQ(StepsFromLength(scale, row.x, "x"), Independent(row.pitch, row.deg, row.microsteps, row.x))
            << row.pitch << " " << row.deg << " " << row.x;
    }
}

TEST(StepConversion, Currents)
{
    const struct {
        double percent;
        int expected;
    } rows[] = {{75, 75}, {25, 25}, {74.5, 75}, {74.49, 74}, {0, 0}, {-0.7, 0}, {-1.7, -1}};
    for (const auto& row : rows)
        EXPECT_EQ(CurrentFromPercent(row.percent, "runcurrent"), row.expected) << row.percent;
}

// Settings that a hand-edited file can hold and that give no defined integer are refused.
TEST(StepConversion, RefusesValuesWithoutAValidCount)
{
    const struct {
        double pitch, deg;
        int microsteps;
        double x;
        const char* mentions;
    } rows[] = {
        {0, 1.8, 8, 10, "threadpitch"},   {kNaN, 1.8, 8, 10, "threadpitch"}, {kInf, 1.8, 8, 10, "threadpitch"},
        {10, 0, 8, 10, "degstep"},        {10, -kInf, 8, 10, "degstep"},     {10, kNaN, 8, 10, "degstep"},
        {10, 1.8, -1, 10, "microsteps"},  {10, 1.8, 9, 10, "microsteps"},    {10, 1.8, 31, 10, "microsteps"},
        {10, 1.8, 8, kNaN, "startpos"},   {10, 1.8, 8, kInf, "startpos"},    {10, 1.8, 8, -kInf, "startpos"},
        {1e-300, 1.8, 8, 1, "startpos"},  {10, 1.8, 8, 1e300, "startpos"},
    };
    for (const auto& row : rows) {
        const int perStep = row.microsteps >= 0 && row.microsteps < 31 ? 1 << row.microsteps : 0;
        const StepScale scale{row.pitch, row.deg, row.microsteps, perStep};
        try {
            StepsFromLength(scale, row.x, "startpos");
            ADD_FAILURE() << "no exception for " << row.pitch << " " << row.deg << " " << row.microsteps << " " << row.x;
        } catch (const IScannerBase::Exception& e) {
            EXPECT_NE(std::string(e.what()).find(row.mentions), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("motor settings: ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find("\nfile: StepConversion, line: "), std::string::npos);
        }
    }
    for (double percent : {kNaN, kInf, -kInf, 3e9, -3e9})
        EXPECT_THROW(CurrentFromPercent(percent, "holdcurrent"), IScannerBase::Exception) << percent;
}

// An answer tells motion, rest, or nothing the controller says: a read error that quotes it.
TEST(MovingReply, ParseTable)
{
    enum Outcome { Rest, Moving, ReadError };
    const struct {
        const char* reply;
        Outcome outcome;
    } rows[] = {
        {"PR MV\r\n1\r\n>", Moving},
        {"PR MV\r\n+1\r\n>", Moving},
        {"PR MV\r\n0\r\n>", Rest},
        {"PR MV\r\n+0\r\n>", Rest},
        {"PR MV\r\n-0\r\n>", Rest},
        {"PR MV\r\n 1\r\n>", Moving},  // blanks around the digit, as a controller may write them
        {"PR MV\r\n1 \r\n>", Moving},
        {"PR MV\r\n\t0 \r\n>", Rest},
        {"PR MV\r1", Moving},            // no LF at all, CR splits
        {"PR MV\r\n1", Moving},          // cut at a NUL right after the digit
        {"PR MV\r\n2\r\n>", ReadError},
        {"PR MV\r\n-1\r\n>", ReadError},
        {"PR MV\r\nx1\r\n>", ReadError},  // garbled
        {"PR MV\r\n\r\n>", ReadError},     // an empty answer line
        {"PR MV\r\n\r\n1\r\n>", ReadError},  // neighbouring CRs give an empty second piece
        {"PR MV\r\n>", ReadError},         // no answer line: the prompt is the second piece
        {">", ReadError},                   // one piece
        {"", ReadError},
        {"1\r\n>", ReadError},  // second piece is ">": the echo is missing
    };
    for (const auto& row : rows) {
        const std::string shown = ::testing::PrintToString(std::string(row.reply));
        if (row.outcome == ReadError) {
            try {
                ParseMovingReply(row.reply);
                ADD_FAILURE() << "no read error for " << shown;
            } catch (const IScannerBase::Exception& error) {
                EXPECT_EQ(std::string(error.what()).rfind("motor controller: read error: the answer to \"PR MV\" is \"", 0),
                          0u)
                    << error.what();
            }
        } else {
            EXPECT_EQ(ParseMovingReply(row.reply), row.outcome == Moving) << "reply: " << shown;
        }
    }
    try {
        ParseMovingReply("PR MV\r\nx1\r\n>");
    } catch (const IScannerBase::Exception& error) {
        EXPECT_STREQ(error.what(), "motor controller: read error: the answer to \"PR MV\" is \"PR MV\\r\\nx1\\r\\n>\", "
                                   "not 0 or 1");
    }
}

// The reply is built from the received length, not read as a C string past its end.
TEST(MotorReply, TextEndsAtLengthOrFirstNul)
{
    const char bytes[] = {'P', 'R', ' ', 'M', 'V', '\r', '\n', '1', '>', 'X', 'Y', 'Z', '\0'};
    EXPECT_EQ(MotorReplyText(bytes, 9), "PR MV\r\n1>");
    const char withNul[] = {'1', '\r', '\n', '\0', 'j', 'u', 'n', 'k', '>'};
    EXPECT_EQ(MotorReplyText(withNul, sizeof withNul), "1\r\n");
    EXPECT_EQ(MotorReplyText(bytes, 0), "");
}

}  // namespace
