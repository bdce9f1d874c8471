// XmlRpcValue: the tagged value of the XML-RPC client, its payload types and its error type.
#pragma once

#include <cstddef>
#include <ctime>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

// The one error type of the client; the transport turns its message into the call's error text.
class XmlRpcException {
public:
    explicit XmlRpcException(std::string message) : m_message(std::move(message)) {}
    std::string GetMessage() const { return m_message; }

private:
    std::string m_message;
};

class XmlRpcValue;
struct XmlRpcArray;
using XmlRpcStruct = std::map<std::string, XmlRpcValue>;
using XmlRpcBinary = std::vector<char>;

// Deeper arrays and structs are refused when parsing, copying and writing: every one of those
// walks recurses once per level, and a hostile document costs only ~20 bytes per level.
constexpr int kXmlRpcMaxNesting = 100;

// A value and everything beneath it is used by one thread at a time; no locks.
class XmlRpcValue {
public:
    enum Type {
        Invalid = 0,
        Boolean = 1,
        Int = 2,
        Double = 3,
        String = 4,
        DateTime = 5,
        Base64 = 6,
        Array = 7,
        Struct = 8,
        Nil = 9,
    };

    XmlRpcValue();
    XmlRpcValue(int value);
    XmlRpcValue(const char* text);
    XmlRpcValue(const XmlRpcValue& other);
    XmlRpcValue& operator=(const XmlRpcValue& other);
    ~XmlRpcValue();

    void Invalidate();
    Type GetType() const { return m_type; }
    void EnsureType(Type t);
    void EnsureArraySize(int n);
    void CheckArraySize(int n) const;
    void EnsureStruct();

    XmlRpcValue& operator[](int i);
    const XmlRpcValue& operator[](int i) const;
    XmlRpcValue& operator[](const char* name);

    int& AsInt();
    std::string AsString();
    int Size() const;

    // Direct payload access for the codec, tests and callers that checked GetType() first.
    bool& AsBool() { return m_value.asBool; }
    double& AsDouble() { return m_value.asDouble; }
    const char* AsText() const { return m_value.asText; }
    std::tm& AsTime() { return *m_value.asTime; }
    XmlRpcBinary& AsBinary() { return *m_value.asBinary; }
    XmlRpcArray& AsArray() { return *m_value.asArray; }
    XmlRpcStruct& AsStruct() { return *m_value.asStruct; }
    const std::tm& AsTime() const { return *m_value.asTime; }
    const XmlRpcBinary& AsBinary() const { return *m_value.asBinary; }
    const XmlRpcArray& AsArray() const { return *m_value.asArray; }
    const XmlRpcStruct& AsStruct() const { return *m_value.asStruct; }

    // The value adopts a text block from malloc (the reader hands over what it decoded).
    void AdoptText(char* text);

    // Document reading and writing.
    void ParseXml(const char*& cursor) { ParseXml(cursor, 1); }
    void WriteXml(std::ostream& out) const { WriteXml(out, 1); }
    void WriteMethodCall(const char* method, std::ostream& out) const;
    bool ParseMethodResponse(const char* text);
    // The value as its XML text, quoted and cut for a message (see QuotedExcerpt).
    std::string Excerpt() const;

private:
    void ParseXml(const char*& cursor, int depth);
    void WriteXml(std::ostream& out, int depth) const;
    void ParseBoolean(const char*& cursor);
    void ParseString(const char*& cursor);
    void ParseDateTime(const char*& cursor);
    void ParseBase64(const char*& cursor);
    void ParseArray(const char*& cursor, int depth);
    void ParseStruct(const char*& cursor, int depth);
    void WriteString(std::ostream& out) const;
    void WriteDateTime(std::ostream& out) const;
    void WriteBase64(std::ostream& out) const;
    void WriteArray(std::ostream& out, int depth) const;
    void WriteStruct(std::ostream& out, int depth) const;
    void CopyFrom(const XmlRpcValue& other);

    friend struct XmlRpcArray;

    Type m_type;
    union Payload {
        bool asBool;
        int asInt;
        double asDouble;
        char* asText;
        std::tm* asTime;
        XmlRpcBinary* asBinary;
        XmlRpcArray* asArray;
        XmlRpcStruct* asStruct;
        unsigned long long raw;
    } m_value;
};

// Elements live in a raw block grown by realloc: values are relocatable as bytes, and an
// all-zero slot is an Invalid value.
struct XmlRpcArray {
    XmlRpcValue* m_elements = nullptr;
    int m_size = 0;
    int m_capacity = 0;

    XmlRpcArray() = default;
    XmlRpcArray(const XmlRpcArray& other);
    XmlRpcArray& operator=(const XmlRpcArray&) = delete;
    ~XmlRpcArray();
    void Resize(int n);
};

// `text` for a message that must show a peer's bytes: in double quotes, with quotes, backslashes and
// control characters escaped (\n, \r, \t, \xNN), cut to its first `limit` bytes with "..." behind.
std::string QuotedExcerpt(const std::string& text, std::size_t limit = 160);

// Escaping, base64 and tag reading, shared by the reader, the writer and the tests.
std::string XmlEscape(const char* text);
char* XmlUnescape(const char* begin, const char* end);
char* ReadTag(const char*& cursor, char* tag);
void ExpectTag(const char*& cursor, const char* tag);
[[noreturn]] void ThrowBadDouble();
void EncodeBase64(const char* begin, const char* end, std::vector<char>& out);
void DecodeBase64(const char* begin, const char* end, XmlRpcBinary& out);
int DecodeBase64Char(int c);
