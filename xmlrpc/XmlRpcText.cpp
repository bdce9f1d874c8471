// Character-level parts of the XML-RPC codec: escaping, base64, tag reading and excerpts for messages.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>

#include <strings.h>

#include "XmlRpcValue.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool StartsWith(const char* begin, const char* end, const char* prefix)
{
    const size_t n = strlen(prefix);
    return static_cast<size_t>(end - begin) >= n && memcmp(begin, prefix, n) == 0;
}

// -2 for bytes that are not base64; -1 for the padding character. The shifted tables hold each
// character's bits already in place for a group of four, with bit 24 set for any other byte.
struct Base64Table {
    signed char value[256];
    uint32_t shifted[4][256];
    Base64Table()
    {
        memset(value, -2, sizeof value);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        value[static_cast<unsigned char>('=')] = -1;
        for (int c = 0; c < 256; ++c)
            for (int place = 0; place < 4; ++place)
                shifted[place][c] = value[c] < 0 ? 1u << 24 : static_cast<uint32_t>(value[c]) << (18 - 6 * place);
    }
};
const Base64Table kBase64;

// Length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong forms, no surrogates),
// or 0 when the bytes there are not one.
size_t Utf8SequenceLength(const unsigned char* p)
{
    const unsigned char c = p[0];
    unsigned char low = 0x80, high = 0xBF;
    size_t length;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (p[1] < low || p[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return length;
}
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string XmlEscape(const char* text)
{
    std::string out;
    out.reserve(strlen(text));
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (c >= 0x80) {
                // Well-formed UTF-8 travels as it is: a server reads a reference as the code
                // point of that one byte, so "\xc3\xa9" sent as two references would arrive as
                // two Latin-1 characters. Other bytes keep their one reference each.
                if (const size_t length = Utf8SequenceLength(p)) {
                    out.append(reinterpret_cast<const char*>(p), length);
                    p += length - 1;
                    break;
                }
            }
            if (c < 0x20 || c >= 0x7F) {
                out += "&#";
                out += std::to_string(c);
                out += ';';
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

char* XmlUnescape(const char* begin, const char* end)
{
    char* out = static_cast<char*>(malloc(static_cast<size_t>(end - begin) + 1));
    if (!out)
        throw std::bad_alloc();
    char* o = out;
    const char* p = begin;
    while (p < end) {
        const char* amp = static_cast<const char*>(memchr(p, '&', static_cast<size_t>(end - p)));
        const char* stop = amp ? amp : end;
        memcpy(o, p, static_cast<size_t>(stop - p));
        o += stop - p;
        p = stop;
        if (!amp)
            break;
        if (StartsWith(p, end, "&amp;")) { *o++ = '&'; p += 5; }
        else if (StartsWith(p, end, "&quot;")) { *o++ = '"'; p += 6; }
        else if (StartsWith(p, end, "&apos;")) { *o++ = '\''; p += 6; }
        else if (StartsWith(p, end, "&#039;")) { *o++ = '\''; p += 6; }
        else if (StartsWith(p, end, "&lt;")) { *o++ = '<'; p += 4; }
        else if (StartsWith(p, end, "&gt;")) { *o++ = '>'; p += 4; }
        else if (StartsWith(p, end, "&#")) {
            // The number is kept modulo 256 as it is read, so a long run of digits cannot
            // overflow. A reference without digits, or one that comes to byte 0, stays as
            // written: a NUL would silently cut the text short.
            const char* digits = p + 2;
            const char* q = digits;
            unsigned value = 0;
            while (q < end && *q >= '0' && *q <= '9')
                value = (value * 10 + static_cast<unsigned>(*q++ - '0')) % 256;
            if (q < end && *q == ';')
                ++q;
            if (q == digits || value == 0) {
                memcpy(o, p, static_cast<size_t>(q - p));
                o += q - p;
            } else {
                *o++ = static_cast<char>(value);
            }
            p = q;
        } else {
            *o++ = '&';
            ++p;
        }
    }
    *o = '\0';
    return out;
}

char* ReadTag(const char*& cursor, char* tag)
{
    tag[0] = '\0';
    while (IsBlank(*cursor))
        ++cursor;
    if (*cursor != '<')
        return tag;
    const char* close = strchr(cursor, '>');
    if (!close)
        return tag;
    size_t length = static_cast<size_t>(close - cursor) + 1;
    if (length > 127)
        length = 127;
    memcpy(tag, cursor, length);
    tag[length] = '\0';
    cursor = close + 1;
    return tag;
}

void ExpectTag(const char*& cursor, const char* expected)
{
    // The same reading as ReadTag, compared in place: this runs for every closing tag.
    const char* p = cursor;
    while (IsBlank(*p))
        ++p;
    const size_t length = strlen(expected);
    const char* close = *p == '<' ? strchr(p, '>') : nullptr;
    if (!close || static_cast<size_t>(close - p) + 1 != length || strncasecmp(p, expected, length) != 0)
        throw XmlRpcException(std::string("Expecting tag: ") + expected);
    cursor = close + 1;
}

void ThrowBadDouble()
{
    throw XmlRpcException("Bad double");
}

int DecodeBase64Char(int c)
{
    return kBase64.value[static_cast<unsigned char>(c)];
}

void EncodeBase64(const char* begin, const char* end, std::vector<char>& out)
{
    const size_t n = static_cast<size_t>(end - begin);
    const size_t groups = n / 3;
    const size_t start = out.size();
    out.resize(start + (groups + 1) * 4 + groups / 18 + 1);
    char* o = out.data() + start;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(begin);
    for (size_t g = 0; g < groups; ++g, p += 3) {
        const unsigned v = (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2];
        o[0] = kBase64Alphabet[v >> 18];
        o[1] = kBase64Alphabet[(v >> 12) & 63];
        o[2] = kBase64Alphabet[(v >> 6) & 63];
        o[3] = kBase64Alphabet[v & 63];
        o += 4;
        if ((g + 1) % 18 == 0)
            *o++ = '\n';
    }
    const size_t rest = n - groups * 3;
    if (rest == 1) {
        o[0] = kBase64Alphabet[p[0] >> 2];
        o[1] = kBase64Alphabet[(p[0] & 3) << 4];
        o[2] = '=';
        o[3] = '=';
        o += 4;
    } else if (rest == 2) {
        o[0] = kBase64Alphabet[p[0] >> 2];
        o[1] = kBase64Alphabet[((p[0] & 3) << 4) | (p[1] >> 4)];
        o[2] = kBase64Alphabet[(p[1] & 15) << 2];
        o[3] = '=';
        o += 4;
    }
    out.resize(static_cast<size_t>(o - out.data()));
}

void DecodeBase64(const char* begin, const char* end, XmlRpcBinary& out)
{
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(end - begin) / 4 * 3 + 3);
    unsigned char* o = reinterpret_cast<unsigned char*>(out.data() + start);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(begin);
    const unsigned char* e = reinterpret_cast<const unsigned char*>(end);
    const signed char* table = kBase64.value;
    int quad[4];
    int have = 0;
    bool padded = false;
    while (p < e) {
        // Fast path: four significant characters in a row.
        if (have == 0) {
            const auto& shifted = kBase64.shifted;
            while (e - p >= 4) {
                const uint32_t v = shifted[0][p[0]] | shifted[1][p[1]] | shifted[2][p[2]] | shifted[3][p[3]];
                if (v >> 24)
                    break;
                o[0] = static_cast<unsigned char>(v >> 16);
                o[1] = static_cast<unsigned char>(v >> 8);
                o[2] = static_cast<unsigned char>(v);
                o += 3;
                p += 4;
            }
            if (p >= e)
                break;
        }
        const int v = table[*p++];
        if (v == -2)
            continue;
        if (v == -1) {
            // Padding ends the text: in the third place one byte of the group counts, in the
            // fourth two; in the first or second place nothing of the group does.
            if (have == 2) {
                *o++ = static_cast<unsigned char>((quad[0] << 2) | (quad[1] >> 4));
            } else if (have == 3) {
                *o++ = static_cast<unsigned char>((quad[0] << 2) | (quad[1] >> 4));
                *o++ = static_cast<unsigned char>(((quad[1] & 15) << 4) | (quad[2] >> 2));
            }
            have = 0;
            padded = true;
            break;
        }
        quad[have++] = v;
        if (have == 4) {
            *o++ = static_cast<unsigned char>((quad[0] << 2) | (quad[1] >> 4));
            *o++ = static_cast<unsigned char>(((quad[1] & 15) << 4) | (quad[2] >> 2));
            *o++ = static_cast<unsigned char>(((quad[2] & 3) << 6) | quad[3]);
            have = 0;
        }
    }
    // An unpadded tail of two or three characters still carries one or two bytes; a single
    // leftover character cannot stand for a byte.
    if (!padded && have == 1) {
        out.resize(start);
        throw XmlRpcException("Bad base64");
    }
    if (have >= 2)
        *o++ = static_cast<unsigned char>((quad[0] << 2) | (quad[1] >> 4));
    if (have == 3)
        *o++ = static_cast<unsigned char>(((quad[1] & 15) << 4) | (quad[2] >> 2));
    out.resize(static_cast<size_t>(reinterpret_cast<char*>(o) - out.data()));
}

std::string QuotedExcerpt(const std::string& text, std::size_t limit)
{
    std::string quoted = "\"";
    const std::size_t shown = std::min(text.size(), limit);
    for (std::size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                static const char kHex[] = "0123456789abcdef";
                quoted += "\\x";
                quoted += kHex[c >> 4];
                quoted += kHex[c & 15];
            } else {
                quoted += static_cast<char>(c);
            }
        }
    }
    quoted += "\"";
    if (shown < text.size())
        quoted += "...";
    return quoted;
}

std::string XmlRpcValue::Excerpt() const
{
    std::ostringstream text;
    try {
        WriteXml(text);
    } catch (const XmlRpcException& e) {
        return "(a value that cannot be written: " + e.GetMessage() + ")";
    }
    return QuotedExcerpt(text.str());
}
