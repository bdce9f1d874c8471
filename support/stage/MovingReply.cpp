// The one reading of a "PR MV" answer.
#include "MovingReply.h"

#include <cstdio>
#include <vector>

#include <boost/algorithm/string/split.hpp>

#include "IScanner01.h"

namespace {

// Answers longer than this are cut in the error text: the controller's own are a few bytes.
const std::size_t kShownAnswer = 64;

// Escapes the answer so that every byte is visible in a one-line error text. The limit counts
// bytes of the answer, not characters of the text: 64 bytes of 0x00 become 256 characters before
// the dots.
std::string Shown(const std::string& reply)
{
    std::string text;
    for (std::size_t i = 0; i < reply.size() && i < kShownAnswer; ++i) {
        // With a signed char, byte 0xff would reach %02x as a negative int and print as more than
        // two digits.
        const unsigned char c = static_cast<unsigned char>(reply[i]);
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\\' || c == '"') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        }
    }
    if (reply.size() > kShownAnswer)
        text += "...";
    return text;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

bool ParseMotionAnswer(const std::string& reply, char dropFirst, char separator, MotionPiece piece)
{
    std::string rest = reply;
    // Only the first occurrence goes; an answer without it is split as it came.
    const std::size_t first = rest.find(dropFirst);
    if (first != std::string::npos)
        rest.erase(first, 1);
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, rest, [separator](char c) { return c == separator; });
    // Guards both indexes: with a single piece, size() - 2 would wrap round to a huge number.
    if (pieces.size() >= 2) {
        // With ',' as separator, "a,1,0,b" gives "1" for Second and "0" for SecondToLast; with
        // exactly three pieces both choose the middle one.
        const std::string& flag = piece == MotionPiece::Second ? pieces[1] : pieces[pieces.size() - 2];
        std::size_t begin = 0, end = flag.size();
        while (begin < end && IsBlank(flag[begin]))
            ++begin;
        while (end > begin && IsBlank(flag[end - 1]))
            --end;
        // The whole trimmed piece is compared, so "10" or "1 0" ends in the error below.
        const std::string digit = flag.substr(begin, end - begin);
        if (digit == "1" || digit == "+1")
            return true;
        if (digit == "0" || digit == "+0" || digit == "-0")
            return false;
    }
    ThrowScannerError("motor controller: read error: the answer to \"PR MV\" is \"" + Shown(reply) + "\", not 0 or 1");
}
