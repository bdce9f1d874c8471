// The XML-RPC document codec: written bytes, accepted forms, error texts, escaping and base64.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "XmlRpcValue.h"

namespace {

// Checks the XML-RPC codec as text in and text out. Small helpers wrap writing, parsing,
// unescaping and base64 decoding so that a result or an exception's message becomes a plain
// string, and the tests then compare tables of inputs with exact outputs. Most expected texts are
// byte for byte, so a change in spacing, line ends or wording shows up here. The later tests cover
// limits: reads past a given range, fields of extreme size, deep nesting and the time taken by a
// large document.
std::string Written(const XmlRpcValue& v)
{
    std::ostringstream out;
    v.WriteXml(out);
    return out.str();
}

// Parses one value; returns the error text, or "" with the value filled.
std::string Parse(const std::string& text, XmlRpcValue& v)
{
    const char* cursor = text.c_str();
    try {
        v.ParseXml(cursor);
    } catch (const XmlRpcException& e) {
        // The message becomes the return value, so a table row can state success as an empty
        // string. The caller must not rely on what v holds after an error.
        return e.GetMessage();
    }
    return "";
}

// Parses a whole method response and returns the error text, or an empty string. normal receives
// the parser's result, false for a fault, and keeps the caller's value when parsing throws.
std::string Response(const std::string& text, XmlRpcValue& v, bool* normal = nullptr)
{
    try {
        const bool ok = v.ParseMethodResponse(text.c_str());
        if (normal)
            *normal = ok;
    } catch (const XmlRpcException& e) {
        return e.GetMessage();
    }
    return "";
}

std::string Unescaped(const std::string& text)
{
    // The result is a NUL-terminated buffer that the caller owns and releases with free, not
    // delete.
    char* out = XmlUnescape(text.data(), text.data() + text.size());
    std::string result(out);
    free(out);
    return result;
}

// Decodes base64 and returns the bytes even after an exception, so a test can also check what a
// refused text leaves behind. When error is null the exception is swallowed and shows only as
// wrong bytes.
std::string Decoded(const std::string& text, std::string* error = nullptr)
{
    XmlRpcBinary bytes;
    try {
        DecodeBase64(text.data(), text.data() + text.size(), bytes);
    } catch (const XmlRpcException& e) {
        if (error)
            *error = e.GetMessage();
    }
    return std::string(bytes.begin(), bytes.end());
}

// Repeats opening tags without ever closing them, so a text within the nesting limit still fails,
// but for the missing next tag.
std::string Nest(int levels, const char* open)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += open;
    return text;
}

}  // namespace

TEST(XmlRpcCodec, WritesTheCompactForm)
{
    XmlRpcValue pi;
    const char* cursor = "<value><double>3.14159265</double></value>";
    // Nine significant digits go in and six come out: 3.14159265 is written as 3.14159.
    pi.ParseXml(cursor);
    XmlRpcValue members;
    // Assigned in the order b, a but expected as a, b: members are written sorted by name.
    members["b"] = 2;
    members["a"] = "x";
    XmlRpcValue when;
    when.EnsureType(XmlRpcValue::DateTime);
    // The year is stored in full, without the 1900 offset usual for struct tm, while the month
    // counts from 0. Year 999, month 10 and day 3 are therefore written as 09991103, each field
    // padded with zeros.
    when.AsTime().tm_year = 999;
    when.AsTime().tm_mon = 10;
    when.AsTime().tm_mday = 3;
    when.AsTime().tm_hour = 14;
    when.AsTime().tm_min = 5;
    when.AsTime().tm_sec = 9;
    XmlRpcValue empty;
    // Makes the value an array without elements, which is written with an empty data tag.
    empty.EnsureArraySize(0);

    const struct {
        XmlRpcValue value;
        std::string text;
    } cases[] = {
        {XmlRpcValue(-5), "<value><i4>-5</i4></value>"},
        {pi, "<value><double>3.14159</double></value>"},
        {XmlRpcValue(""), "<value><string/></value>"},
        {XmlRpcValue("a&b<c>\"'\t\xe9"), "<value>a&amp;b&lt;c&gt;&quot;&apos;&#9;&#233;</value>"},
        // Well-formed UTF-8 as it is; a byte that is not part of a sequence as a reference.
        {XmlRpcValue("h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc3 \xed\xa0\x80"),
         "<value>h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 &#195; &#237;&#160;&#128;</value>"},
        {members, "<value><struct><member><name>a</name><value>x</value></member>"
                  "<member><name>b</name><value><i4>2</i4></value></member></struct></value>\n"},
        {when, "<value><dateTime.iso8601>09991103T14:05:09</dateTime.iso8601></value>"},
        {empty, "<value><array><data></data></array></value>"},
    };
    // The byte references are plain decimal: a lone 0xE9 becomes &#233;. The bytes ED A0 80 encode
    // a surrogate, which well-formed UTF-8 excludes, so each of the three is written as its own
    // reference. Of these values only the struct ends with a line feed.
    for (const auto& c : cases)
        EXPECT_EQ(Written(c.value), c.text);
    XmlRpcValue bytes;
    bytes.EnsureType(XmlRpcValue::Base64);
    // Four bytes make one full group, zzz to enp6, and a single z that is padded to eg==.
    bytes.AsBinary().assign(4, 'z');
    EXPECT_EQ(Written(bytes), "<value><base64>enp6eg==</base64></value>");
    std::vector<char> encoded;
    // 55 bytes are 18 groups of three and one byte over: 72 characters, a line feed, then four
    // characters with padding, 77 in all.
    const std::string input(55, 'z');
    EncodeBase64(input.data(), input.data() + input.size(), encoded);
    const std::string text(encoded.begin(), encoded.end());
    EXPECT_EQ(text.size(), 72u + 1 + 4);
    EXPECT_EQ(text[72], '\n');
    EXPECT_EQ(text.substr(73), "eg==");
    encoded.clear();
    // 54 bytes fill the line of 72 characters exactly, and the line feed is expected even though
    // nothing follows it.
    EncodeBase64(input.data(), input.data() + 54, encoded);
    EXPECT_EQ(std::string(encoded.begin(), encoded.end()), text.substr(0, 73));
}

TEST(XmlRpcCodec, MethodCallBytes)
{
    const struct {
        const char* method;
        XmlRpcValue params;
        const char* body;
    } cases[] = {
        {"m", XmlRpcValue(), "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>m</methodName>\r\n<params></params></methodCall>\r\n"},
        {"s", XmlRpcValue("t"), "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>s</methodName>\r\n<params><param><value>t</value></param>\n</params></methodCall>\r\n"},
        // The method name is escaped like every other text.
        {"a<b&c", XmlRpcValue(), "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>a&lt;b&amp;c</methodName>\r\n<params></params></methodCall>\r\n"},
    };
    // A value without a type gives an empty params element, and a single value that is not an
    // array becomes the only param.
    for (const auto& c : cases) {
        std::ostringstream out;
        c.params.WriteMethodCall(c.method, out);
        EXPECT_EQ(out.str(), c.body) << c.method;
    }
    XmlRpcValue two;
    // Indexing turns a fresh value into an array and grows it. Each element of a top-level array
    // becomes a param of its own.
    two[0] = 5;
    two[1] = 8;
    std::ostringstream out;
    two.WriteMethodCall("mc.command", out);
    EXPECT_NE(out.str().find("<params><param><value><i4>5</i4></value></param><param><value><i4>8</i4></value></param></params>"),
              std::string::npos);

    XmlRpcValue hole;
    // Assigning element 1 leaves element 0 without a type, and a value without a type inside an
    // array cannot be written.
    hole[1] = 1;
    std::ostringstream ignored;
    EXPECT_THROW(hole.WriteMethodCall("m", ignored), XmlRpcException);
}

TEST(XmlRpcCodec, ReadsEveryAcceptedFormAndRefusesTheRest)
{
    // Some rows look alike but differ in one rule. Leading blanks are dropped from bare text but
    // kept inside a string tag. Integers beyond 32 bits stop at the nearest limit: 99999999999
    // reads as 2147483647. Opening tags match in any case, yet a blank inside a tag is refused. An
    // integer that does not parse reports Bad double, the same text as for a double.
    const struct {
        const char* text;
        const char* error;
        XmlRpcValue::Type type;
        const char* shown;  // AsString of a String / Int result, or nullptr
    } cases[] = {
        {"<value><i4>-5</i4></value>", "", XmlRpcValue::Int, "-5"},
        {"<VALUE><INT> 17</INT></VALUE>", "", XmlRpcValue::Int, "17"},
        {"<value><int>99999999999</int></value>", "", XmlRpcValue::Int, "2147483647"},
        {"<value><int>-99999999999</int></value>", "", XmlRpcValue::Int, "-2147483648"},
        {"<value><int>abc</int></value>", "Bad double", XmlRpcValue::Invalid, nullptr},
        {"<value><double>x</double></value>", "Bad double", XmlRpcValue::Invalid, nullptr},
        {"<value><boolean> 1</boolean></value>", "bad BOOL", XmlRpcValue::Invalid, nullptr},
        {"<value><boolean>2</boolean></value>", "bad BOOL", XmlRpcValue::Invalid, nullptr},
        {"<value>  text </value>", "", XmlRpcValue::String, "text "},
        {"<value><string>  text </string></value>", "", XmlRpcValue::String, "  text "},
        {"<value>   </value>", "", XmlRpcValue::String, ""},
        {"<value/>", "", XmlRpcValue::String, ""},
        {"<value><string/></value>", "", XmlRpcValue::String, ""},
        {"<value><nil/></value>", "", XmlRpcValue::Nil, nullptr},
        {"<value><struct/></value>", "", XmlRpcValue::Struct, nullptr},
        {"<value><array><data/></array></value>", "", XmlRpcValue::Array, nullptr},
        {"<value><array/></value>", "Unknown type tag: <array/>", XmlRpcValue::Invalid, nullptr},
        {"<value><array><x></array></value>", "Expecting tag:  <data>", XmlRpcValue::Invalid, nullptr},
        {"<value><array><data><value>1</value></DATA></array></value>", "Expecting tag: <value>", XmlRpcValue::Invalid, nullptr},
        {"<value><string>no end", "Bad string", XmlRpcValue::Invalid, nullptr},
        {"<value><dateTime.iso8601>2015113T1:2:3", "Bad time value", XmlRpcValue::Invalid, nullptr},
        {"<value><dateTime.iso8601>20151103T14:05</dateTime.iso8601></value>", "Bad time value", XmlRpcValue::Invalid, nullptr},
        {"<value><base64>QUJD", "Bad base64", XmlRpcValue::Invalid, nullptr},
        {"<value><struct><member><name>n", "Bad 'name' tag in struct", XmlRpcValue::Invalid, nullptr},
        {"<value ><i4>1</i4></value>", "Expecting tag: <value>", XmlRpcValue::Invalid, nullptr},
        {"<value><i4>1</i4>", "Expecting tag: </value>", XmlRpcValue::Invalid, nullptr},
        {"<value><i4>1</i4 ></value>", "Expecting tag: </i4>", XmlRpcValue::Invalid, nullptr},
        {"", "Expecting tag: <value>", XmlRpcValue::Invalid, nullptr},
    };
    for (const auto& c : cases) {
        XmlRpcValue v;
        const std::string error = Parse(c.text, v);
        EXPECT_EQ(error, c.error) << c.text;
        // After an error only the message is compared; type and shown apply to rows that parse.
        if (*c.error)
            continue;
        EXPECT_EQ(v.GetType(), c.type) << c.text;
        if (c.shown) {
            EXPECT_EQ(v.AsString(), c.shown) << c.text;
        }
    }

    XmlRpcValue longTag;
    // The tag quoted in the message is cut at 127 characters, the opening bracket and 126 of the
    // 200 letters.
    const std::string tag = "<value><" + std::string(200, 'x') + "></value>";
    EXPECT_EQ(Parse(tag, longTag), "Unknown type tag: <" + std::string(126, 'x'));

    XmlRpcValue twice;
    // When a member name comes twice, the first value stays. The blank and the line feed around
    // the members are skipped.
    EXPECT_EQ(Parse("<value><struct> <member><name>a</name><value>1</value></member>\n"
                    "<member><name>a</name><value>2</value></member></struct></value>", twice), "");
    EXPECT_STREQ(twice["a"].AsText(), "1");

    XmlRpcValue when;
    // The Z after the seconds is accepted and ignored. The fields come back in the form the writer
    // takes, the full year and a month from 0, and tm_isdst is -1, which tells mktime that
    // daylight saving is unknown.
    EXPECT_EQ(Parse("<value><dateTime.iso8601>09991103T14:05:09Z</dateTime.iso8601></value>", when), "");
    EXPECT_EQ(when.AsTime().tm_year, 999);
    EXPECT_EQ(when.AsTime().tm_mon, 10);
    EXPECT_EQ(when.AsTime().tm_sec, 9);
    EXPECT_EQ(when.AsTime().tm_isdst, -1);
}

TEST(XmlRpcCodec, ResponseDiagnostics)
{
    const std::string declaration = "<?xml version=\"1.0\"?>\n";
    // When the document is no method response, the error is a hint for a known phrase, or else the
    // text left over, as in the row with something else. The row with a byte order mark expects
    // the whole text back. The last row lacks its closing tags and carries a second param, and
    // still reads without error.
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"<html><head></head><body><html></body>",
         "It looks like you've configured the wrong URL. That URL is sending us HTML text, whereas we need RPC data."},
        {"<html><body>plain</body>", "<body>plain</body>"},
        {"\xef\xbb\xbf<?xml version=\"1.0\"?><methodResponse>", "\xef\xbb\xbf<?xml version=\"1.0\"?><methodResponse>"},
        {declaration + "<x><title>Bad request!</title>", "Talking HTTP to a HTTPS server?"},
        {declaration + "<x>Object not found", "Wrong URL (\"Object not found\")"},
        {declaration + "<x>something else", "something else"},
        {declaration + "<methodResponse><params><param><value><i4>1</i4></value></param><param><value>2</value>", ""},
    };
    for (const auto& c : cases) {
        XmlRpcValue v;
        EXPECT_EQ(Response(c.text, v), c.error) << c.text;
    }
    XmlRpcValue fault;
    // Starts as true so that the check below proves the parser reported the fault.
    bool normal = true;
    EXPECT_EQ(Response(declaration + "<methodResponse> <fault><value><struct><member><name>faultString</name>"
                       "<value>bad</value></member></struct></value></fault></methodResponse>", fault, &normal), "");
    EXPECT_FALSE(normal);
    EXPECT_STREQ(fault["faultString"].AsText(), "bad");
}

// A peer's bytes in a message: quoted, every byte that would break the line or the quoting escaped,
// cut with "..." behind; a value as its XML text.
TEST(XmlRpcCodec, ExcerptsForMessages)
{
    EXPECT_EQ(QuotedExcerpt(""), "\"\"");
    EXPECT_EQ(QuotedExcerpt(">"), "\">\"");
    // Quotes, backslashes and control bytes are escaped, while the two bytes of the UTF-8 letter
    // pass through unchanged.
    EXPECT_EQ(QuotedExcerpt("a\"b\\c\r\n\t\x1b\x7f\xc3\xa9"), "\"a\\\"b\\\\c\\r\\n\\t\\x1b\\x7f\xc3\xa9\"");
    // The length is given because the constructor from a plain literal would stop at the NUL and
    // quote an empty string.
    EXPECT_EQ(QuotedExcerpt(std::string("\0x", 2)), "\"\\x00x\"");
    // The limit counts the bytes quoted, and the dots stand behind the closing quote so they
    // cannot be taken for data.
    EXPECT_EQ(QuotedExcerpt("abcdef", 4), "\"abcd\"...");
    EXPECT_EQ(QuotedExcerpt(std::string(160, 'y')), "\"" + std::string(160, 'y') + "\"");
    // 160 bytes is the default limit: a text of exactly that length stays whole and the 161st byte
    // brings the dots.
    EXPECT_EQ(QuotedExcerpt(std::string(161, 'y')), "\"" + std::string(160, 'y') + "\"...");
    EXPECT_EQ(XmlRpcValue(7).Excerpt(), "\"<value><i4>7</i4></value>\"");
    // XML escaping comes first and has already turned CR and LF into references, so the quoting
    // finds nothing more to escape.
    EXPECT_EQ(XmlRpcValue("0\r\n>").Excerpt(), "\"<value>0&#13;&#10;&gt;</value>\"");
}

TEST(XmlRpcCodec, Unescaping)
{
    // References are decimal, leading zeros are allowed, and the semicolon may be absent, as in
    // the &#10 at the end of a text. In the last row any run of eight or more nines is 255 modulo
    // 256, because 10^8 is a multiple of 256. The literal after \xe9 is split, as the A would
    // otherwise be read as another hex digit.
    const struct {
        std::string text;
        std::string plain;
    } cases[] = {
        {"a&amp;b&lt;c&gt;d&quot;e&apos;f&#039;g", "a&b<c>d\"e'f'g"},
        {"&#233;&#65;&#10", "\xe9" "A\n"},
        {"&#321;", "A"},  // modulo 256
        {"&unknown; & &", "&unknown; & &"},
        // A reference without digits or one that comes to byte 0 stays as written: a NUL
        // would cut the text short.
        {"a&#x41;b", "a&#x41;b"},
        {"a&#;b", "a&#;b"},
        {"a&#0;b&#256;c", "a&#0;b&#256;c"},
        // Digits beyond any integer's range are read with bounded arithmetic: 10^40 + 65 is
        // 65 modulo 256, where a saturating atoi would give 255.
        {"&#10000000000000000000000000000000000000065;", "A"},
        {"&#99999999999999999999999999999999999999999;", "\xff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Unescaped(c.text), c.plain) << c.text;
}

TEST(XmlRpcCodec, UnescapingStaysInsideItsRange)
{
    // Each text continues past the end of the range; nothing beyond it may be read.
    const struct {
        // The length cuts the text in the middle of a reference. With 5 bytes the first row is
        // x&#65 and gives A, although the next digits in memory would change the number. The named
        // references lose their semicolon and stay as written.
        std::string text;
        size_t length;
        std::string plain;
    } cases[] = {
        {"x&#6566;", 5, "xA"},
        {"x&amp;", 4, "x&am"},
        {"x&lt;", 3, "x&l"},
        {"x&#", 2, "x&"},
    };
    for (const auto& c : cases) {
        // A copy of exactly the range, so an overrun would be seen by AddressSanitizer too.
        char* range = static_cast<char*>(malloc(c.length));
        // The copy has no terminating NUL, so the end pointer is the only thing that can stop the
        // reader.
        memcpy(range, c.text.data(), c.length);
        char* out = XmlUnescape(range, range + c.length);
        EXPECT_EQ(std::string(out), c.plain) << c.text;
        free(out);
        free(range);
    }
}

TEST(XmlRpcCodec, Base64)
{
    // Line ends and blanks are skipped, and the first = ends the data whatever follows it. QUJDQ
    // leaves one character over, whose 6 bits cannot fill a byte; the text is refused and not even
    // the ABC before it is returned.
    const struct {
        std::string text;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"QUJD", "ABC", ""},
        {"QU\nJ D\r\n", "ABC", ""},
        {"QUI=", "AB", ""},
        {"QQ==", "A", ""},
        {"QQ==QUJD", "A", ""},
        {"=QUJD", "", ""},
        // An unpadded tail still carries its bytes; a single leftover character is refused.
        {"QUI", "AB", ""},
        {"QUJDQQ", "ABCA", ""},
        {"QUJDQ", "", "Bad base64"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(Decoded(c.text, &error), c.bytes) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    // The lengths are 0, 37, 74 and so on up to 222. As 37 leaves 1 when divided by 3, they go
    // through all three padding cases in turn, and those above 54 also cross a line break in the
    // encoded text.
    for (size_t n = 0; n <= all.size(); n += 37) {
        std::vector<char> text;
        EncodeBase64(all.data(), all.data() + n, text);
        EXPECT_EQ(Decoded(std::string(text.begin(), text.end())), all.substr(0, n)) << n;
    }
    // Padding and characters outside the alphabet have different negative codes, so a caller can
    // tell the end of the data from a foreign byte. Valid characters give 0 to 63.
    EXPECT_EQ(DecodeBase64Char('='), -1);
    EXPECT_EQ(DecodeBase64Char(0xC3), -2);
    EXPECT_EQ(DecodeBase64Char('/'), 63);
}

TEST(XmlRpcCodec, DateTimeWritingIsBoundedWhateverTheFields)
{
    XmlRpcValue when;
    when.EnsureType(XmlRpcValue::DateTime);
    // These extremes give the longest text each field can have, far beyond the digits of a real
    // date.
    when.AsTime().tm_year = INT_MIN;
    when.AsTime().tm_mon = INT_MAX;
    when.AsTime().tm_mday = INT_MIN;
    when.AsTime().tm_hour = INT_MAX;
    when.AsTime().tm_min = INT_MIN;
    when.AsTime().tm_sec = INT_MAX;
    const std::string text = Written(when);
    const std::string open = "<value><dateTime.iso8601>";
    ASSERT_EQ(text.compare(0, open.size(), open), 0);
    EXPECT_EQ(text.find("</dateTime.iso8601>"), open.size() + 29);
    // The year takes 11 characters and the month 10, as INT_MAX plus one is printed as 2147483648
    // without wrapping. The day has room for 8 more before the text is cut at 29, and the closing
    // tag must still follow directly.
    EXPECT_EQ(text.substr(open.size(), 29), "-21474836482147483648-2147483");
}

TEST(XmlRpcCodec, NestingIsLimited)
{
    const struct {
        const char* open;
        int levels;
        const char* error;
    } cases[] = {
        {"<value><array><data>", kXmlRpcMaxNesting, "Expecting tag: <value>"},
        {"<value><array><data>", kXmlRpcMaxNesting + 1, "Value nested too deeply"},
        {"<value><struct><member><name>n</name>", kXmlRpcMaxNesting + 1, "Value nested too deeply"},
        // ~20 bytes a level: a few megabytes would overflow any stack without the limit.
        {"<value><array><data>", 500000, "Value nested too deeply"},
    };
    // At exactly the limit the only complaint is the missing inner value, which proves that depth
    // is still accepted; one level more gives the nesting error.
    for (const auto& c : cases) {
        XmlRpcValue v;
        EXPECT_EQ(Parse(Nest(c.levels, c.open), v), c.error) << c.levels;
    }
    XmlRpcValue deep;
    XmlRpcValue* level = &deep;
    // Each pass makes the current value an array and steps into its first element, so with <=
    // there is one array more than the limit. The pointers stay valid because no outer array grows
    // again.
    for (int i = 0; i <= kXmlRpcMaxNesting; ++i)
        level = &(*level)[0];
    *level = 1;
    std::ostringstream out;
    // The writer has a limit of its own, so a value built in memory rather than parsed is refused
    // as well.
    EXPECT_THROW(deep.WriteXml(out), XmlRpcException);
}

// Each field read must look only at its own text: a reader that measures the rest of the
// document for every value takes minutes on this instead of milliseconds.
TEST(XmlRpcCodec, ReadingIsLinear)
{
    std::string text = "<?xml version=\"1.0\"?><methodResponse><params><param><value><array><data>";
    const int count = 200000;
    // Each pass adds 94 bytes, so the document comes to about 19 MB.
    for (int i = 0; i < count; ++i)
        text += "<value><dateTime.iso8601>20151103T14:05:09</dateTime.iso8601></value><value><i4>7</i4></value>";
    text += "</data></array></value></param></params></methodResponse>";
    // The clock starts after the text is built, so only the parsing is timed.
    const auto start = std::chrono::steady_clock::now();
    XmlRpcValue v;
    ASSERT_EQ(Response(text, v), "");
    // Each pass added two values, a date and an integer, which makes 400,000 elements.
    EXPECT_EQ(v.Size(), 2 * count);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}
