// libFuzzer target: a value built from the input is written as a call and read back, and as a
// response and read back; what comes back must be what was written.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "XmlRpcValue.h"
#include "fuzz_check.h"

namespace {

// Hands out the input's bytes; zeros once they are used up, so every input builds some value.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}
    uint8_t Next()
    {
        if (m_left == 0)
            return 0;
        --m_left;
        return *m_data++;
    }
    uint32_t Next32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | Next();
        return value;
    }
    bool Empty() const { return m_left == 0; }
    // A text of up to `most` bytes, none of them NUL (the values hold C strings).
    std::string Text(size_t most)
    {
        const size_t length = Next() % (most + 1);
        std::string text;
        for (size_t i = 0; i < length && !Empty(); ++i) {
            const uint8_t c = Next();
            text += static_cast<char>(c ? c : ' ');
        }
        return text;
    }

private:
    const uint8_t* m_data;
    size_t m_left;
};

// Deep enough to pass the writer's and the reader's nesting limit.
constexpr int kMostDepth = kXmlRpcMaxNesting + 3;

// Builds a value in place (a copy would refuse one nested too deeply), with arrays and structs
// down to `depth` levels and, now and then, an Invalid value left inside.
void Build(Bytes& in, XmlRpcValue& v, int depth)
{
    v.Invalidate();  // a struct member named twice is built again from scratch
    const uint8_t kind = in.Next() % 11;
    switch (depth >= kMostDepth && kind >= 7 ? 0 : kind) {
    case 0:
        v = XmlRpcValue(static_cast<int>(in.Next32()));
        break;
    case 1:
        v.EnsureType(XmlRpcValue::Boolean);
        v.AsBool() = in.Next() % 2 == 1;
        break;
    case 2: {
        v.EnsureType(XmlRpcValue::Double);
        const uint64_t bits = static_cast<uint64_t>(in.Next32()) << 32 | in.Next32();
        memcpy(&v.AsDouble(), &bits, sizeof bits);
        break;
    }
    case 3:
        v = XmlRpcValue(in.Text(40).c_str());
        break;
    case 4: {
        // Fields within the widths of the date-time text, which is all it can carry.
        v.EnsureType(XmlRpcValue::DateTime);
        std::tm& t = v.AsTime();
        t.tm_year = static_cast<int>(in.Next32() % 10000);
        t.tm_mon = in.Next() % 99;
        t.tm_mday = in.Next() % 100;
        t.tm_hour = in.Next() % 100;
        t.tm_min = in.Next() % 100;
        t.tm_sec = in.Next() % 100;
        break;
    }
    case 5: {
        v.EnsureType(XmlRpcValue::Base64);
        const std::string bytes = in.Text(200);
        v.AsBinary().assign(bytes.begin(), bytes.end());
        for (char& c : v.AsBinary())
            c = static_cast<char>(c ^ in.Next());  // NUL bytes too
        break;
    }
    case 6:
        v.EnsureType(XmlRpcValue::Nil);
        break;
    case 7:
    case 8: {
        const int size = in.Next() % 5;
        v.EnsureArraySize(size);
        for (int i = 0; i < size; ++i)
            Build(in, v[i], depth + 1);
        break;
    }
    case 9: {
        v.EnsureStruct();
        const int size = in.Next() % 4;
        for (int i = 0; i < size; ++i) {
            const std::string name = in.Text(12);
            Build(in, v[name.c_str()], depth + 1);
        }
        break;
    }
    default:
        break;  // left Invalid
    }
}

// The deepest nesting of arrays and structs in a value (0 for a plain value), and whether an
// Invalid value sits anywhere in it.
int Deepest(const XmlRpcValue& v, bool& invalid)
{
    int deepest = 0;
    switch (v.GetType()) {
    case XmlRpcValue::Invalid:
        invalid = true;
        return 0;
    case XmlRpcValue::Array:
        for (int i = 0; i < v.Size(); ++i)
            deepest = std::max(deepest, Deepest(v[i], invalid));
        return deepest + 1;
    case XmlRpcValue::Struct:
        for (const auto& member : v.AsStruct())
            deepest = std::max(deepest, Deepest(member.second, invalid));
        return deepest + 1;
    default:
        return 0;
    }
}

std::string Written(const XmlRpcValue& v)
{
    std::ostringstream out;
    v.WriteXml(out);
    return out.str();
}

// Whether `back` is what reading the written `sent` must give. Two losses are part of the document
// form: a double keeps 6 significant digits, and a string written bare loses its leading blanks.
bool SameAsSent(const XmlRpcValue& sent, const XmlRpcValue& back)
{
    XmlRpcValue& s = const_cast<XmlRpcValue&>(sent);
    XmlRpcValue& b = const_cast<XmlRpcValue&>(back);
    if (s.GetType() != b.GetType())
        return false;
    switch (s.GetType()) {
    case XmlRpcValue::Boolean:
        return s.AsBool() == b.AsBool();
    case XmlRpcValue::Int:
        return s.AsInt() == b.AsInt();
    case XmlRpcValue::Double: {
        char text[64];
        snprintf(text, sizeof text, "%g", s.AsDouble());
        const double expected = strtod(text, nullptr);
        return std::isnan(expected) ? std::isnan(b.AsDouble()) : expected == b.AsDouble();
    }
    case XmlRpcValue::String: {
        const char* text = s.AsText();
        while (*text == ' ')
            ++text;
        return strcmp(text, b.AsText()) == 0;
    }
    case XmlRpcValue::DateTime: {
        const std::tm& x = s.AsTime();
        const std::tm& y = b.AsTime();
        return x.tm_year == y.tm_year && x.tm_mon == y.tm_mon && x.tm_mday == y.tm_mday && x.tm_hour == y.tm_hour &&
               x.tm_min == y.tm_min && x.tm_sec == y.tm_sec;
    }
    case XmlRpcValue::Base64:
        return s.AsBinary() == b.AsBinary();
    case XmlRpcValue::Array:
        if (s.Size() != b.Size())
            return false;
        for (int i = 0; i < s.Size(); ++i)
            if (!SameAsSent(s[i], b[i]))
                return false;
        return true;
    case XmlRpcValue::Struct: {
        const XmlRpcStruct& x = s.AsStruct();
        const XmlRpcStruct& y = b.AsStruct();
        if (x.size() != y.size())
            return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->first != j->first || !SameAsSent(i->second, j->second))
                return false;
        return true;
    }
    default:
        return true;  // Nil
    }
}

// Reads a methodCall document as a server would, with the codec's own tag and value readers.
void ReadCall(const std::string& document, std::string& method, XmlRpcValue& params)
{
    const char* cursor = document.c_str();
    ExpectTag(cursor, "<?xml version=\"1.0\"?>");
    ExpectTag(cursor, "<methodCall>");
    ExpectTag(cursor, "<methodName>");
    const char* end = strchr(cursor, '<');
    CHECK(end != nullptr);
    char* name = XmlUnescape(cursor, end);
    method = name;
    free(name);
    cursor = end;
    ExpectTag(cursor, "</methodName>");
    ExpectTag(cursor, "<params>");
    params.EnsureArraySize(0);
    params.EnsureType(XmlRpcValue::Array);
    char tag[128];
    for (;;) {
        const char* before = cursor;
        ReadTag(cursor, tag);
        if (strcmp(tag, "<param>") != 0) {
            cursor = before;
            break;
        }
        const int index = params.Size();
        params.EnsureArraySize(index + 1);
        params[index].ParseXml(cursor);
        ExpectTag(cursor, "</param>");
    }
    ExpectTag(cursor, "</params>");
    ExpectTag(cursor, "</methodCall>");
    while (*cursor == '\r' || *cursor == '\n')
        ++cursor;
    CHECK(*cursor == '\0');
}

// The value as the parameters of a call: written, read back, compared.
void CallRoundTrip(const XmlRpcValue& value, int deepest, bool invalid, const std::string& method)
{
    // An array is the parameter list, one level above the parameters themselves; an Invalid value
    // is no parameter at all.
    const bool isList = value.GetType() == XmlRpcValue::Array;
    invalid = invalid && value.GetType() != XmlRpcValue::Invalid;
    const bool tooDeep = (isList ? deepest - 1 : deepest) > kXmlRpcMaxNesting;
    std::ostringstream out;
    try {
        value.WriteMethodCall(method.c_str(), out);
    } catch (const XmlRpcException& e) {
        const std::string message = e.GetMessage();
        CHECK((invalid && message == "Undefined XmlRpc value") || (tooDeep && message == "Value nested too deeply"));
        return;
    }
    CHECK(!invalid && !tooDeep);
    std::string method2;
    XmlRpcValue params;
    try {
        ReadCall(out.str(), method2, params);
    } catch (const XmlRpcException&) {
        CHECK(false);  // a written call must read back
    }
    CHECK(method2 == method);
    if (isList) {
        CHECK(SameAsSent(value, params));
    } else if (value.GetType() == XmlRpcValue::Invalid) {
        CHECK(params.Size() == 0);
    } else {
        CHECK(params.Size() == 1 && SameAsSent(value, params[0]));
    }
}

// The value as the result (or the fault) of a response document: written, parsed, compared.
void ResponseRoundTrip(const XmlRpcValue& value, int deepest, bool invalid, bool fault)
{
    std::string written;
    try {
        written = Written(value);
    } catch (const XmlRpcException& e) {
        const std::string message = e.GetMessage();
        CHECK((invalid && message == "Undefined XmlRpc value") ||
              (deepest > kXmlRpcMaxNesting && message == "Value nested too deeply"));
        return;
    }
    CHECK(!invalid && deepest <= kXmlRpcMaxNesting);
    const std::string document = "<?xml version=\"1.0\"?>\r\n<methodResponse>" +
                                 std::string(fault ? "<fault>" : "<params><param>") + written +
                                 (fault ? "</fault>" : "</param></params>") + "</methodResponse>\r\n";
    XmlRpcValue back;
    try {
        CHECK(back.ParseMethodResponse(document.c_str()) == !fault);
    } catch (const XmlRpcException&) {
        CHECK(false);  // a written value must read back
    }
    CHECK(SameAsSent(value, back));
}

}  // namespace

// The first byte chooses where the value travels: as a call's parameters, a response's result or a
// fault; the method name and the value come from the rest.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in(data, size);
    const uint8_t route = in.Next() % 3;
    const std::string method = in.Text(40);
    XmlRpcValue value;
    if (!in.Empty())
        Build(in, value, 1);
    bool invalid = false;
    const int deepest = Deepest(value, invalid);
    if (route == 0)
        CallRoundTrip(value, deepest, invalid, method);
    else
        ResponseRoundTrip(value, deepest, invalid, route == 2);
    return 0;
}
