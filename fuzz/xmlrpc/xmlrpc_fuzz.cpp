// libFuzzer target: methodResponse reading (and writing back), unescaping and base64.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <sstream>
#include <string>

#include "XmlRpcValue.h"
#include "fuzz_check.h"

namespace {

std::string Written(const XmlRpcValue& v)
{
    std::ostringstream out;
    v.WriteXml(out);
    return out.str();
}

XmlRpcValue Reparsed(const std::string& text)
{
    XmlRpcValue v;
    const char* cursor = text.c_str();
    v.ParseXml(cursor);
    return v;
}

// A document read without error is written, read back and written again; after that one
// normalisation (bare strings lose their leading blanks) the text must be a fixed point.
void FuzzResponse(const std::string& text)
{
    XmlRpcValue value;
    try {
        value.ParseMethodResponse(text.c_str());
    } catch (const XmlRpcException&) {
        return;
    }
    const std::string second = Written(Reparsed(Written(value)));
    CHECK(Written(Reparsed(second)) == second);
}

void FuzzText(const uint8_t* data, size_t size)
{
    // An exact-size copy, so a read past the range is seen by AddressSanitizer.
    char* range = static_cast<char*>(malloc(size ? size : 1));
    memcpy(range, data, size);
    free(XmlUnescape(range, range + size));

    std::string plain(range, size);
    plain.erase(std::remove(plain.begin(), plain.end(), '\0'), plain.end());
    const std::string escaped = XmlEscape(plain.c_str());
    char* back = XmlUnescape(escaped.data(), escaped.data() + escaped.size());
    CHECK(plain == back);
    free(back);

    XmlRpcBinary bytes;
    try {
        DecodeBase64(range, range + size, bytes);
    } catch (const XmlRpcException&) {
    }
    std::vector<char> encoded;
    EncodeBase64(range, range + size, encoded);
    XmlRpcBinary decoded;
    DecodeBase64(encoded.data(), encoded.data() + encoded.size(), decoded);
    CHECK(decoded.size() == size && (size == 0 || memcmp(decoded.data(), range, size) == 0));
    free(range);
}

}  // namespace

// The first byte chooses: even reads a methodResponse, odd the text and base64 helpers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0)
        FuzzResponse(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    else
        FuzzText(data + 1, size - 1);
    return 0;
}
