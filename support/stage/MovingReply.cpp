// The shared parts of reading a "PR MV" answer.
#include "MovingReply.h"

#include <boost/algorithm/string/split.hpp>

std::vector<std::string> MovingReplyPieces(const std::string& reply, char dropFirst, char separator)
{
    std::string rest = reply;
    const std::size_t first = rest.find(dropFirst);
    if (first != std::string::npos)
        rest.erase(first, 1);
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, rest, [separator](char c) { return c == separator; });
    return pieces;
}

bool IsMotionFlag(const std::string& piece)
{
    return piece == "1" || piece == "+1";
}
