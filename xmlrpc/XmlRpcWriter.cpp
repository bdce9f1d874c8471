// Writes XML-RPC values and methodCall documents in the compact form the servers accept.
#include <cstdio>
#include <ostream>

#include "XmlRpcValue.h"

// Turns a value tree into XML text on a stream. The type tag picks the form: scalars are written
// in place, while arrays and structs call back into this method for each child with depth raised
// by one. A method call wraps the same output in a params list. Output goes straight to the
// stream, so an Invalid value or too deep a nesting throws after part of the document may already
// be written.
void XmlRpcValue::WriteXml(std::ostream& out, int depth) const
{
    switch (m_type) {
    case Invalid:
        throw XmlRpcException("Undefined XmlRpc value");
    case Boolean:
        out << "<value><boolean>" << (m_value.asBool ? "1" : "0") << "</boolean></value>";
        break;
    case Int:
        out << "<value><i4>" << m_value.asInt << "</i4></value>";
        break;
    case Double:
        out << "<value><double>" << m_value.asDouble << "</double></value>";
        break;
    case String:
        WriteString(out);
        break;
    case DateTime:
        WriteDateTime(out);
        break;
    case Base64:
        WriteBase64(out);
        break;
    case Array:
        WriteArray(out, depth);
        break;
    case Struct:
        WriteStruct(out, depth);
        break;
    case Nil:
        out << "<value><nil/></value>";
        break;
    }
}

// A value without a type element is a string in XML-RPC, so non-empty text needs no inner tag.
void XmlRpcValue::WriteString(std::ostream& out) const
{
    if (m_value.asText[0] == '\0')
        out << "<value><string/></value>";
    else
        out << "<value>" << XmlEscape(m_value.asText) << "</value>";
}

void XmlRpcValue::WriteDateTime(std::ostream& out) const
{
    // Fields are not range-checked anywhere, so the text is formatted with a bound and cut
    // to 29 characters whatever they hold.
    const std::tm& t = *m_value.asTime;
    char text[96];
    // tm_mon counts from 0, hence the +1; widening first keeps that addition from overflowing an
    // int. Year 2024, month 0, day 5 at 07:08:09 gives 20240105T07:08:09.
    snprintf(text, sizeof text, "%04lld%02lld%02lldT%02lld:%02lld:%02lld", static_cast<long long>(t.tm_year),
             static_cast<long long>(t.tm_mon) + 1, static_cast<long long>(t.tm_mday),
             static_cast<long long>(t.tm_hour), static_cast<long long>(t.tm_min),
             static_cast<long long>(t.tm_sec));
    text[29] = '\0';
    out << "<value><dateTime.iso8601>" << text << "</dateTime.iso8601></value>";
}

void XmlRpcValue::WriteBase64(std::ostream& out) const
{
    std::vector<char> text;
    const XmlRpcBinary& bytes = *m_value.asBinary;
    EncodeBase64(bytes.data(), bytes.data() + bytes.size(), text);
    out << "<value><base64>";
    // The encoded text is written by length, as a vector carries no terminator.
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out << "</base64></value>";
}

void XmlRpcValue::WriteArray(std::ostream& out, int depth) const
{
    // Depth starts at 1, so the 100th nested container is written and the 101st throws. Scalars
    // inside the 100th still pass, because only containers check.
    if (depth > kXmlRpcMaxNesting)
        throw XmlRpcException("Value nested too deeply");
    out << "<value><array><data>";
    const XmlRpcArray& array = *m_value.asArray;
    for (int i = 0; i < array.m_size; ++i)
        array.m_elements[i].WriteXml(out, depth + 1);
    out << "</data></array></value>";
}

void XmlRpcValue::WriteStruct(std::ostream& out, int depth) const
{
    if (depth > kXmlRpcMaxNesting)
        throw XmlRpcException("Value nested too deeply");
    out << "<value><struct>";
    // Members come out in the map's key order, not in the order they were added.
    for (const auto& member : *m_value.asStruct) {
        out << "<member><name>" << XmlEscape(member.first.c_str()) << "</name>";
        member.second.WriteXml(out, depth + 1);
        out << "</member>";
    }
    out << "</struct></value>\n";
}

void XmlRpcValue::WriteMethodCall(const char* method, std::ostream& out) const
{
    // The method name is escaped like any other text; the names in use are plain ASCII and
    // come out unchanged.
    out << "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>" << XmlEscape(method) << "</methodName>\r\n<params>";
    // A top-level array is the parameter list itself: [1, 2] becomes two params. To send one array
    // as a parameter, wrap it in another array. An Invalid value yields an empty list.
    if (m_type == Array) {
        // Each parameter starts again at depth 1, so the outer array does not use up a nesting
        // level.
        for (int i = 0; i < Size(); ++i) {
            out << "<param>";
            (*this)[i].WriteXml(out);
            out << "</param>";
        }
    } else if (m_type != Invalid) {
        out << "<param>";
        WriteXml(out);
        out << "</param>\n";
    }
    out << "</params></methodCall>\r\n";
}
