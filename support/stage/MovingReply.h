// Reading the controller's answer to "PR MV", in the parts the serial and the relayed controller share.
#pragma once

#include <string>
#include <vector>

// The pieces of a "PR MV" answer: the answer without its first `dropFirst`, split at every
// `separator` (neighbouring separators give empty pieces; no separator gives one piece).
std::vector<std::string> MovingReplyPieces(const std::string& reply, char dropFirst, char separator);
// The piece that tells the motion: "1" or "+1" means moving; "0", "+0", "-0" and anything else not.
bool IsMotionFlag(const std::string& piece);
