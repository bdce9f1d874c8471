// Reads XML-RPC values and methodResponse documents with one forward cursor.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "XmlRpcValue.h"

namespace {

// Parses an XML-RPC response, held as NUL-terminated text, into a tree of XmlRpcValue.
// ParseMethodResponse checks the XML declaration and the envelope, then ParseXml reads a value,
// picks a parser from its type tag and expects the closing tags. Arrays and structs call ParseXml
// again for their contents, one depth higher. One cursor goes by reference through these calls, so
// each step must leave it at the first character it has not used. Malformed input ends the parse
// with an XmlRpcException.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void SkipBlanks(const char*& cursor)
{
    while (IsBlank(*cursor))
        ++cursor;
}

bool IsTag(const char* tag, const char* name)
{
    return strcasecmp(tag, name) == 0;
}

// strncmp stops at the NUL, so a remainder shorter than the prefix is just no match. Unlike IsTag,
// this comparison heeds case.
bool StartsWith(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Wider than IsBlank by vertical tab and form feed, which strtol and scanf also skip.
bool IsCSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A decimal integer as strtol reads it (leading white space, a sign), clamped to 32 bits.
// Digits are counted with saturation so a run of any length neither overflows nor rescans.
bool ReadInteger(const char*& cursor, int& out)
{
    const char* p = cursor;
    while (IsCSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    long long value = 0;
    // Once the value passes 2147483648 further digits are stepped over but not added: 99999999999
    // stops growing at 9999999999 and is then clamped to INT_MAX.
    for (; *p >= '0' && *p <= '9'; ++p)
        if (value <= INT_MAX + 1LL)
            value = value * 10 + (*p - '0');
    if (negative)
        value = -value;
    out = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
    // The caller's cursor moves only on success; without a digit it stays where it was.
    cursor = p;
    return true;
}

// One %Nd field of a scanf pattern: white space skipped, then at most `width` characters of
// sign and digits, at least one digit.
bool ScanField(const char*& p, int width, int& out)
{
    while (IsCSpace(*p))
        ++p;
    int used = 0;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p++ == '-';
        ++used;
    }
    int value = 0, digits = 0;
    // A sign uses up one place of the width. The width alone splits unseparated fields: in
    // 19980717 the year takes 1998, the month 07 and the day 17.
    for (; used < width && *p >= '0' && *p <= '9'; ++used, ++digits)
        value = value * 10 + (*p++ - '0');
    if (digits == 0)
        return false;
    out = negative ? -value : value;
    return true;
}

const char* const kHtmlText =
    "It looks like you've configured the wrong URL. That URL is sending us HTML text, whereas we need RPC data.";

}  // namespace

// Reads one whole value element, from its opening tag to its closing one. The old content is
// released first, so the parsers below start from an Invalid value.
void XmlRpcValue::ParseXml(const char*& cursor, int depth)
{
    Invalidate();
    char tag[128];
    ReadTag(cursor, tag);
    if (IsTag(tag, "<value/>")) {
        EnsureType(String);
        return;
    }
    if (!IsTag(tag, "<value>"))
        throw XmlRpcException("Expecting tag: <value>");
    ReadTag(cursor, tag);
    // One lower-case copy of the type tag, then plain comparisons.
    char lower[128];
    // ReadTag stores at most 127 characters and a NUL, so the copy fits its 128 bytes.
    size_t length = 0;
    for (; tag[length]; ++length)
        lower[length] = static_cast<char>(tag[length] >= 'A' && tag[length] <= 'Z' ? tag[length] - 'A' + 'a' : tag[length]);
    lower[length] = '\0';
    auto is = [&lower](const char* name) { return strcmp(lower, name) == 0; };
    // No tag here means bare text, which XML-RPC treats as a string. ReadTag has already skipped
    // blanks, so such text loses its leading ones, while text inside a string tag keeps them.
    if (length == 0) {
        ParseString(cursor);
    } else if (is("<string>")) {
        ParseString(cursor);
        ExpectTag(cursor, "</string>");
    } else if (is("<i4>") || is("<int>")) {
        // The third character tells i4 from int, and the closing tag must match the form that was
        // opened.
        const bool shortForm = lower[2] == '4';
        int number = 0;
        if (!ReadInteger(cursor, number))
            ThrowBadDouble();
        m_value.asInt = number;
        m_type = Int;
        ExpectTag(cursor, shortForm ? "</i4>" : "</int>");
    } else if (is("<double>")) {
        char* end = nullptr;
        const double number = strtod(cursor, &end);
        if (end == cursor)
            ThrowBadDouble();
        cursor = end;
        m_value.asDouble = number;
        m_type = Double;
        ExpectTag(cursor, "</double>");
    } else if (is("<boolean>")) {
        ParseBoolean(cursor);
        ExpectTag(cursor, "</boolean>");
    } else if (is("<datetime.iso8601>")) {
        ParseDateTime(cursor);
        ExpectTag(cursor, "</dateTime.iso8601>");
    } else if (is("<base64>")) {
        ParseBase64(cursor);
        ExpectTag(cursor, "</base64>");
    } else if (is("<array>")) {
        ParseArray(cursor, depth);
        ExpectTag(cursor, "</array>");
    } else if (is("<struct>")) {
        ParseStruct(cursor, depth);
        ExpectTag(cursor, "</struct>");
    } else if (is("<string/>")) {
        EnsureType(String);
    } else if (is("<nil/>")) {
        m_type = Nil;
    } else if (is("<struct/>")) {
        EnsureType(Struct);
    } else if (is("</value>")) {
        // An empty value element is an empty string. Its closing tag has just been read, so
        // returning here avoids expecting it twice.
        EnsureType(String);
        return;
    } else {
        throw XmlRpcException(std::string("Unknown type tag: ") + tag);
    }
    ExpectTag(cursor, "</value>");
}

void XmlRpcValue::ParseBoolean(const char*& cursor)
{
    // The digit must be followed directly by the next tag, so "10" or "1 " is refused.
    if ((cursor[0] != '0' && cursor[0] != '1') || cursor[1] != '<')
        throw XmlRpcException("bad BOOL");
    m_value.raw = 0;
    m_value.asBool = cursor[0] == '1';
    m_type = Boolean;
    ++cursor;
}

void XmlRpcValue::ParseString(const char*& cursor)
{
    const char* end = strchr(cursor, '<');
    if (!end)
        throw XmlRpcException("Bad string");
    // XmlUnescape returns a malloc'd buffer; AdoptText makes this value its owner.
    AdoptText(XmlUnescape(cursor, end));
    cursor = end;
}

void XmlRpcValue::ParseDateTime(const char*& cursor)
{
    const char* end = strchr(cursor, '<');
    if (!end)
        throw XmlRpcException("Bad time value");
    // The fields are read within the text before "<", never past it.
    const char* p = cursor;
    std::tm time{};
    // The && chain stops at the first field or separator that does not match, so p never steps on
    // beyond a NUL.
    bool ok = ScanField(p, 4, time.tm_year) && ScanField(p, 2, time.tm_mon) && ScanField(p, 2, time.tm_mday) &&
              *p++ == 'T' && ScanField(p, 2, time.tm_hour) && *p++ == ':' && ScanField(p, 2, time.tm_min) &&
              *p++ == ':' && ScanField(p, 2, time.tm_sec);
    if (!ok || p > end)
        throw XmlRpcException("Bad time value");
    // std::tm counts months from 0, so 07 is stored as 6.
    time.tm_mon -= 1;
    // A negative tm_isdst says that it is unknown whether daylight saving time applies.
    time.tm_isdst = -1;
    EnsureType(DateTime);
    *m_value.asTime = time;
    cursor = end;
}

void XmlRpcValue::ParseBase64(const char*& cursor)
{
    const char* end = strchr(cursor, '<');
    if (!end)
        throw XmlRpcException("Bad base64");
    EnsureType(Base64);
    DecodeBase64(cursor, end, *m_value.asBinary);
    cursor = end;
}

void XmlRpcValue::ParseArray(const char*& cursor, int depth)
{
    // Each level of nesting is a further recursive call, so this limit bounds the stack a document
    // can use.
    if (depth > kXmlRpcMaxNesting)
        throw XmlRpcException("Value nested too deeply");
    EnsureType(Array);
    char tag[128];
    ReadTag(cursor, tag);
    if (IsTag(tag, "<data/>"))
        return;
    if (!IsTag(tag, "<data>"))
        throw XmlRpcException("Expecting tag:  <data>");
    XmlRpcArray& array = *m_value.asArray;
    for (;;) {
        SkipBlanks(cursor);
        if (StartsWith(cursor, "</data>")) {
            ExpectTag(cursor, "</data>");
            return;
        }
        // The slot is looked up after Resize, which may move the elements. Parsing the child grows
        // only the child's own containers, so the slot stays put meanwhile.
        array.Resize(array.m_size + 1);
        array.m_elements[array.m_size - 1].ParseXml(cursor, depth + 1);
    }
}

void XmlRpcValue::ParseStruct(const char*& cursor, int depth)
{
    if (depth > kXmlRpcMaxNesting)
        throw XmlRpcException("Value nested too deeply");
    EnsureType(Struct);
    XmlRpcStruct& members = *m_value.asStruct;
    SkipBlanks(cursor);
    while (StartsWith(cursor, "<member>")) {
        cursor += 8;
        ExpectTag(cursor, "<name>");
        const char* end = strchr(cursor, '<');
        if (!end)
            throw XmlRpcException("Bad 'name' tag in struct");
        char* decoded = XmlUnescape(cursor, end);
        std::string name;
        // The decoded name is a malloc'd buffer, so it has to be freed even when copying it into
        // the string throws.
        try {
            name = decoded;
        } catch (...) {
            free(decoded);
            throw;
        }
        free(decoded);
        cursor = end;
        ExpectTag(cursor, "</name>");
        // Parsing into a local first means that a member whose value fails to parse leaves no
        // entry behind.
        XmlRpcValue value;
        value.ParseXml(cursor, depth + 1);
        // With a repeated name the first member wins; the later value is parsed, then released
        // with the local.
        auto inserted = members.try_emplace(std::move(name));
        if (inserted.second) {
            // Move the parsed value in as bytes; the slot was a fresh Invalid value.
            XmlRpcValue& slot = inserted.first->second;
            slot.m_type = value.m_type;
            slot.m_value = value.m_value;
            // The slot now owns the payload; without this reset the local's destructor would
            // release it as well.
            value.m_type = Invalid;
            value.m_value.raw = 0;
        }
        ExpectTag(cursor, "</member>");
        SkipBlanks(cursor);
    }
}

bool XmlRpcValue::ParseMethodResponse(const char* text)
{
    const char* cursor = text;
    char tag[128];
    ReadTag(cursor, tag);
    if (strncasecmp(tag, "<?xml version", 13) != 0) {
        if (strstr(cursor, "<html") || strstr(cursor, "<HTML"))
            throw XmlRpcException(kHtmlText);
        // The error text is the unread rest of the document, which may be long.
        throw XmlRpcException(cursor);
    }
    ReadTag(cursor, tag);
    if (!IsTag(tag, "<methodResponse>")) {
        if (strstr(cursor, "<title>Bad request!</title>"))
            throw XmlRpcException("Talking HTTP to a HTTPS server?");
        if (strstr(cursor, "Object not found"))
            throw XmlRpcException("Wrong URL (\"Object not found\")");
        throw XmlRpcException(cursor);
    }
    SkipBlanks(cursor);
    // A fault is parsed like a normal value: this object then holds the fault's content, and the
    // false result is what tells the two apart.
    if (StartsWith(cursor, "<fault>")) {
        ExpectTag(cursor, "<fault>");
        ParseXml(cursor);
        ExpectTag(cursor, "</fault>");
        return false;
    }
    ExpectTag(cursor, "<params>");
    ExpectTag(cursor, "<param>");
    ParseXml(cursor);
    return true;
}
