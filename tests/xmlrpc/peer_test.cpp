// The XML-RPC client against Python's stock xmlrpc.server: request bytes, round trips, faults.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "XmlRpcClient.h"
#include "peer.h"

namespace {

// Values are compared through their XML, so a comparison covers type tags and nesting as well as
// content, and a failed check prints readable text.
std::string Written(const XmlRpcValue& v)
{
    std::ostringstream out;
    v.WriteXml(out);
    return out.str();
}

// One peer process serves the whole suite, so what the server remembers, such as the last request,
// carries over from one test to the next.
class StockServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_peer = new PythonPeer("sim/xmlrpc_peer.py"); }
    static void TearDownTestSuite()
    {
        delete s_peer;
        s_peer = nullptr;
    }
    static PythonPeer* s_peer;
};
PythonPeer* StockServer::s_peer = nullptr;

// Builds a value from its wire form, which the tests use for nil, empty containers, booleans,
// doubles and dates.
XmlRpcValue Parsed(const char* text)
{
    XmlRpcValue v;
    v.ParseXml(text);
    return v;
}

}  // namespace

TEST_F(StockServer, RequestBytesAsTheServerReceivedThem)
{
    // An array passed as params is spread out, one <param> for each element. A default-constructed
    // value gives an empty <params>, and a bare scalar becomes a single <param> followed by a
    // newline that the array form lacks.
    XmlRpcValue two;
    two[0] = 5;
    two[1] = -8;
    const struct {
        const char* method;
        XmlRpcValue params;
        std::string body;
    } cases[] = {
        {"echo_params", XmlRpcValue(),
         "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>echo_params</methodName>\r\n<params></params></methodCall>\r\n"},
        {"echo_params", two,
         "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>echo_params</methodName>\r\n<params><param><value><i4>5</i4>"
         "</value></param><param><value><i4>-8</i4></value></param></params></methodCall>\r\n"},
        {"echo", XmlRpcValue("a&b"),
         "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>echo</methodName>\r\n<params><param><value>a&amp;b"
         "</value></param>\n</params></methodCall>\r\n"},
    };
    XmlRpcClient client(s_peer->Uri().c_str());
    for (const auto& c : cases) {
        XmlRpcValue result;
        ASSERT_TRUE(client.Execute(c.method, c.params, result)) << client.GetError();
        XmlRpcValue record;
        // This must directly follow the call under test, because the server reports only the
        // request before this one.
        ASSERT_TRUE(client.Execute("last_request", XmlRpcValue(), record)) << client.GetError();
        // The body travels as base64 because an XML parser would turn its \r\n into \n. The
        // reference points into record, which has to outlive it.
        const XmlRpcBinary& body = record["body"].AsBinary();
        EXPECT_EQ(std::string(body.begin(), body.end()), c.body);
        // The header arrives as text. For the first case it is "105": 23 bytes for the declaration
        // line, 50 for the method line and 32 for the rest.
        EXPECT_EQ(record["content_length"].AsString(), std::to_string(c.body.size()));
    }
}

TEST_F(StockServer, EveryTypeRoundTripsThroughEcho)
{
    XmlRpcValue bytes;
    bytes.EnsureType(XmlRpcValue::Base64);
    // Covers zero and the bytes above 127. Since 256 is 3 * 85 + 1, the encoding also ends in a
    // padded group.
    for (int i = 0; i < 256; ++i)
        bytes.AsBinary().push_back(static_cast<char>(i));
    // Indexing an untouched value by number makes it an array, and by name a struct. The result is
    // [1, {inner: ["x", nil], empty: {}}, []].
    XmlRpcValue nested;
    nested[0] = 1;
    nested[1]["inner"][0] = "x";
    nested[1]["inner"][1] = Parsed("<value><nil/></value>");
    nested[1]["empty"] = Parsed("<value><struct/></value>");
    nested[2] = Parsed("<value><array><data/></array></value>");
    const XmlRpcValue cases[] = {
        Parsed("<value><boolean>1</boolean></value>"),
        Parsed("<value><boolean>0</boolean></value>"),
        XmlRpcValue(-2147483647 - 1),
        XmlRpcValue(2147483647),
        Parsed("<value><double>-0.00125</double></value>"),
        Parsed("<value><double>6.02214e+23</double></value>"),
        XmlRpcValue("a & b < c > d \" e ' f"),
        XmlRpcValue("tab\tline\ncr\r"),
        XmlRpcValue("h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80"),
        XmlRpcValue(""),
        XmlRpcValue("  padded  "),
        bytes,
        Parsed("<value><dateTime.iso8601>20151103T14:05:09</dateTime.iso8601></value>"),
        Parsed("<value><dateTime.iso8601>09991231T23:59:59</dateTime.iso8601></value>"),
        nested,
        Parsed("<value><nil/></value>"),
    };
    XmlRpcClient client(s_peer->Uri().c_str());
    for (const XmlRpcValue& sent : cases) {
        XmlRpcValue params;
        // The wrapping keeps each value a single parameter; passed directly, the nested array
        // would be spread over three.
        params[0] = sent;
        XmlRpcValue result;
        ASSERT_TRUE(client.Execute("echo", params, result)) << client.GetError() << " for " << Written(sent);
        EXPECT_EQ(Written(result), Written(sent));
    }
}

TEST_F(StockServer, ValuesPythonWritesAreReadExactly)
{
    XmlRpcClient client(s_peer->Uri().c_str());
    XmlRpcValue r;
    ASSERT_TRUE(client.Execute("sample", XmlRpcValue(), r)) << client.GetError();
    ASSERT_EQ(r.GetType(), XmlRpcValue::Struct);
    // Counted before the lookups below, because [] is also how members get created, as the nested
    // value above shows.
    EXPECT_EQ(r.Size(), 12);
    EXPECT_TRUE(r["true"].AsBool());
    EXPECT_FALSE(r["false"].AsBool());
    EXPECT_EQ(r["negative"].AsInt(), -2147483647 - 1);
    EXPECT_EQ(r["positive"].AsInt(), 2147483647);
    EXPECT_EQ(r["double"].AsDouble(), -1.5e-3);
    EXPECT_EQ(r["escaped"].AsString(), "a&b<c>d\"e'f");
    EXPECT_EQ(r["utf8"].AsString(), "h\xc3\xa9llo \xe2\x82\xac");
    EXPECT_EQ(r["empty"].GetType(), XmlRpcValue::String);
    EXPECT_EQ(r["empty"].AsString(), "");
    ASSERT_EQ(r["bytes"].GetType(), XmlRpcValue::Base64);
    ASSERT_EQ(r["bytes"].Size(), 256);
    // Plain char may be signed, in which case byte 200 would read as -56 without the cast.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(static_cast<unsigned char>(r["bytes"].AsBinary()[i]), i);
    // tm_year holds the full calendar year here, not the offset from 1900 that mktime expects,
    // while tm_mon counts from zero, so 10 is November.
    const std::tm& when = r["when"].AsTime();
    EXPECT_EQ(when.tm_year, 2015);
    EXPECT_EQ(when.tm_mon, 10);
    EXPECT_EQ(when.tm_mday, 3);
    EXPECT_EQ(when.tm_hour, 14);
    EXPECT_EQ(when.tm_min, 5);
    EXPECT_EQ(when.tm_sec, 9);
    EXPECT_EQ(r["nested"][1][1][1]["deep"][0].AsString(), "x");
    EXPECT_EQ(r["nested"][1][1][1]["deep"][1].GetType(), XmlRpcValue::Nil);
    EXPECT_EQ(r["nested"][2].GetType(), XmlRpcValue::Struct);
    EXPECT_EQ(r["nil"].GetType(), XmlRpcValue::Nil);
}

TEST_F(StockServer, FaultsFailTheCallWithTheirText)
{
    // The first two rows' arguments are a fault code and its text; a text that is not a string,
    // such as 42, gives the same generic error as an empty one. The last two rows show Python's
    // own form, the exception class, a colon and the message.
    const struct {
        const char* method;
        XmlRpcValue first;
        XmlRpcValue second;
        std::string error;
    } cases[] = {
        {"fault", XmlRpcValue(4), XmlRpcValue("device busy"), "device busy"},
        // An empty fault text is still a fault.
        {"fault", XmlRpcValue(4), XmlRpcValue(""), "unspecified error"},
        {"fault", XmlRpcValue(4), XmlRpcValue(42), "unspecified error"},
        {"fail", XmlRpcValue("bad <input>"), XmlRpcValue(), "<class 'ValueError'>:bad <input>"},
        {"no_such_method", XmlRpcValue(), XmlRpcValue(), "<class 'Exception'>:method \"no_such_method\" is not supported"},
    };
    // One client runs through all cases, which also shows that a fault leaves it usable.
    XmlRpcClient client(s_peer->Uri().c_str());
    for (const auto& c : cases) {
        XmlRpcValue params;
        // Invalid marks an argument as absent. With both absent, params itself stays Invalid and
        // the call goes out without parameters.
        if (c.first.GetType() != XmlRpcValue::Invalid)
            params[0] = c.first;
        if (c.second.GetType() != XmlRpcValue::Invalid)
            params[1] = c.second;
        XmlRpcValue result;
        EXPECT_FALSE(client.Execute(c.method, params, result)) << c.error;
        // Read before the echo below, which replaces the error text.
        EXPECT_EQ(client.GetError(), c.error);
        // The next good call clears the error.
        XmlRpcValue ok;
        ok[0] = 1;
        EXPECT_TRUE(client.Execute("echo", ok, result));
        EXPECT_EQ(client.GetError(), "");
    }
}
