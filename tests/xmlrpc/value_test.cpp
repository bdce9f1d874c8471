// The XML-RPC value model: types on demand, array growth, deep copy, conversions and their errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "XmlRpcValue.h"

namespace {

// Runs XmlRpcValue through its public operations and compares the type, size, text or error that
// results. Each test builds its own values, so the tests share no state and can run in any order.
// Expected failures go through ErrorOf, which runs an action and returns the text of a thrown
// XmlRpcException, or an empty string when nothing is thrown; other exceptions pass through. Nil
// and Boolean values come from parsing a small XML fragment, the rest from constructors or from
// indexing an empty value.
std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const XmlRpcException& e) {
        return e.GetMessage();
    }
    return "";
}

// Nil is not the same as Invalid: a default-constructed value becomes an array or struct on
// demand, while Nil refuses both.
XmlRpcValue MakeNil()
{
    XmlRpcValue v;
    const char* cursor = "<value><nil/></value>";
    v.ParseXml(cursor);
    return v;
}

XmlRpcValue MakeBool()
{
    XmlRpcValue v;
    const char* cursor = "<value><boolean>1</boolean></value>";
    v.ParseXml(cursor);
    return v;
}

}  // namespace

TEST(XmlRpcValue, RefusalsCarryTheirTextsAndLeaveTheValueAsItWas)
{
    struct Case {
        const char* name;
        // A factory rather than a stored value, so the action works on a fresh object it may
        // change.
        std::function<XmlRpcValue()> make;
        std::function<void(XmlRpcValue&)> action;
        const char* error;
    };
    const Case cases[] = {
        {"Size of Invalid", [] { return XmlRpcValue(); }, [](XmlRpcValue& v) { v.Size(); }, "type error"},
        {"EnsureType mismatch", [] { return XmlRpcValue(5); }, [](XmlRpcValue& v) { v.EnsureType(XmlRpcValue::String); }, "type error"},
        {"EnsureArraySize on Nil", MakeNil, [](XmlRpcValue& v) { v.EnsureArraySize(1); }, "type error: expected an array"},
        {"EnsureStruct on Nil", MakeNil, [](XmlRpcValue& v) { v.EnsureStruct(); }, "type error: expected a struct"},
        {"index on Int", [] { return XmlRpcValue(1); }, [](XmlRpcValue& v) { v[0]; }, "type error: expected an array"},
        {"name on Int", [] { return XmlRpcValue(1); }, [](XmlRpcValue& v) { v["a"]; }, "type error: expected a struct"},
        {"AsInt of letters", [] { return XmlRpcValue("abc"); }, [](XmlRpcValue& v) { v.AsInt(); }, "type error"},
        {"AsInt of minus", [] { return XmlRpcValue("-3"); }, [](XmlRpcValue& v) { v.AsInt(); }, "type error"},
        {"AsInt of empty", [] { return XmlRpcValue(""); }, [](XmlRpcValue& v) { v.AsInt(); }, "type error"},
        {"AsInt of Boolean", MakeBool, [](XmlRpcValue& v) { v.AsInt(); }, "type error"},
        // Beyond 32 bits a digit string has no int to give.
        {"AsInt out of range", [] { return XmlRpcValue("2147483648"); }, [](XmlRpcValue& v) { v.AsInt(); }, "type error"},
        {"AsInt far out of range", [] { return XmlRpcValue("99999999999999999999999"); }, [](XmlRpcValue& v) { v.AsInt(); }, "type error"},
        {"AsString of Boolean", MakeBool, [](XmlRpcValue& v) { v.AsString(); }, "type error"},
    };
    for (const Case& c : cases) {
        XmlRpcValue value = c.make();
        // Accessors can change a type in place, as AsInt does to a Nil, so the type is compared
        // again after the refusal.
        const XmlRpcValue::Type before = value.GetType();
        EXPECT_EQ(ErrorOf([&] { c.action(value); }), c.error) << c.name;
        EXPECT_EQ(value.GetType(), before) << c.name;
    }
    XmlRpcValue array;
    array[1] = 1;
    // The const reference selects the const index operator, which cannot grow the array. Writing
    // index 1 gave size 2, so index 2 is the first one out of range.
    const XmlRpcValue& constArray = array;
    EXPECT_EQ(ErrorOf([&] { constArray[2]; }), "range error: array index too large");
    XmlRpcValue members;
    members["a"] = 1;
    EXPECT_EQ(ErrorOf([&] { members.CheckArraySize(3); }), "type error: expected an array");
}

TEST(XmlRpcValue, ArraysGrowToPowersOfTwoWithInvalidSlots)
{
    XmlRpcValue v;
    v[1] = 7;
    ASSERT_EQ(v.GetType(), XmlRpcValue::Array);
    EXPECT_EQ(v.AsArray().m_size, 2);
    EXPECT_EQ(v.AsArray().m_capacity, 2);
    EXPECT_EQ(v[0].GetType(), XmlRpcValue::Invalid);

    // The steps act on the same array in order: 5 raises capacity 2 to 8, 4 shrinks nothing, 8
    // still fits, and 9 doubles the capacity to 16.
    const struct {
        int ensure;
        int size;
        int capacity;
    } steps[] = {{5, 5, 8}, {4, 5, 8}, {8, 8, 8}, {9, 9, 16}};
    for (const auto& step : steps) {
        v.EnsureArraySize(step.ensure);
        EXPECT_EQ(v.AsArray().m_size, step.size) << step.ensure;
        EXPECT_EQ(v.AsArray().m_capacity, step.capacity) << step.ensure;
        // Spare slots must be readable Invalid values too, for example slots 5 to 7 after the
        // first step.
        for (int i = v.AsArray().m_size; i < v.AsArray().m_capacity; ++i)
            EXPECT_EQ(v.AsArray().m_elements[i].GetType(), XmlRpcValue::Invalid);
    }
    XmlRpcValue fresh;
    // Indexing alone creates the elements, without an assignment.
    fresh[3];
    EXPECT_EQ(fresh.AsArray().m_size, 4);
    EXPECT_EQ(fresh.AsArray().m_capacity, 4);
}

TEST(XmlRpcValue, ConversionsAndOnDemandTypes)
{
    XmlRpcValue digits("42abc");
    EXPECT_EQ(digits.AsInt(), 42);
    EXPECT_EQ(digits.GetType(), XmlRpcValue::String);
    digits.AsInt() = 9;  // conversion storage, not the value
    EXPECT_STREQ(digits.AsText(), "42abc");

    XmlRpcValue nil = MakeNil();
    // Unlike a string, a Nil read as an int becomes an Int holding 0.
    EXPECT_EQ(nil.AsInt(), 0);
    EXPECT_EQ(nil.GetType(), XmlRpcValue::Int);
    XmlRpcValue nilText = MakeNil();
    nilText.EnsureType(XmlRpcValue::String);
    EXPECT_STREQ(nilText.AsText(), "");

    XmlRpcValue number(-7);
    EXPECT_EQ(number.AsString(), "-7");
    // The number stays an Int after AsString, so this write reaches the value itself and the next
    // text follows it.
    number.AsInt() = 12;
    EXPECT_EQ(number.AsString(), "12");

    XmlRpcValue invalid;
    EXPECT_EQ(invalid.AsString(), "");
    EXPECT_EQ(invalid.GetType(), XmlRpcValue::String);

    XmlRpcValue members;
    members.EnsureStruct();
    members["x"];
    EXPECT_EQ(members.Size(), 1);
    // Size counts bytes: one for the h and two for the UTF-8 encoded letter.
    EXPECT_EQ(XmlRpcValue("h\xc3\xa9").Size(), 3);
}

TEST(XmlRpcValue, AsIntConversionStorageIsPerThread)
{
    XmlRpcValue a("111");
    int& mine = a.AsInt();
    std::thread other([] {
        XmlRpcValue b("222");
        EXPECT_EQ(b.AsInt(), 222);
    });
    // Joining first ensures the other conversion has finished; with shared storage, mine would now
    // read 222.
    other.join();
    EXPECT_EQ(mine, 111);
}

TEST(XmlRpcValue, DeepCopiesAreIndependent)
{
    XmlRpcValue source;
    source[0]["name"] = "first";
    source[1]["name"] = "second";
    source[1]["list"][2] = 3;
    XmlRpcValue copy(source);
    copy[0]["name"] = "changed";
    EXPECT_STREQ(source[0]["name"].AsText(), "first");
    EXPECT_EQ(copy.AsArray().m_capacity, 2);
    {
        // The temporary dies before the checks, so copy must own all its elements.
        XmlRpcValue temporary(source);
        copy = temporary;
    }
    EXPECT_STREQ(copy[0]["name"].AsText(), "first");
    EXPECT_EQ(copy[1]["list"][2].AsInt(), 3);

    // Here and in the next assignment the source lies within the target, so its content must not
    // be released before it is copied.
    copy = copy;
    EXPECT_STREQ(copy[1]["name"].AsText(), "second");
    copy = copy[1];  // assigning a part of a value to the value itself
    EXPECT_STREQ(copy["name"].AsText(), "second");
}

// A value built by hand can be nested without limit; copying refuses beyond the limit and
// releasing never recurses, so neither can exhaust the stack.
TEST(XmlRpcValue, DeeplyNestedValuesAreReleasedAndRefusedForCopy)
{
    XmlRpcValue deep;
    XmlRpcValue* level = &deep;
    // Each pass turns the innermost Invalid value into a one-element array and steps into it. No
    // array is indexed again, so the pointer stays valid.
    for (int i = 0; i < 200000; ++i)
        level = &(*level)[0];
    *level = 1;
    XmlRpcValue copy("kept");
    // The refused copy must leave the target's old string in place.
    EXPECT_EQ(ErrorOf([&] { copy = deep; }), "Value nested too deeply");
    EXPECT_STREQ(copy.AsText(), "kept");
    deep.Invalidate();
    EXPECT_EQ(deep.GetType(), XmlRpcValue::Invalid);

    XmlRpcValue limit;
    level = &limit;
    for (int i = 0; i < kXmlRpcMaxNesting; ++i)
        level = &(*level)["m"];
    *level = 1;
    // Nesting of exactly kXmlRpcMaxNesting structs around an Int is still accepted.
    EXPECT_EQ(ErrorOf([&] { copy = limit; }), "");
    EXPECT_EQ(copy.GetType(), XmlRpcValue::Struct);
}
