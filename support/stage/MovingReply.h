// Reading the controller's answer to "PR MV", in the one place the serial and the relayed controller share.
#pragma once

#include <string>

// Which piece of the answer, split as its controller splits it, holds the motion flag.
enum class MotionPiece { Second, SecondToLast };

// The motion a "PR MV" answer tells: the answer without its first `dropFirst`, split at every
// `separator` (neighbouring separators give empty pieces; no separator gives one piece); the deciding
// piece, with the blanks around it (spaces, tabs, a line end) set aside, is "1" or "+1" (moving), or
// "0", "+0" or "-0" (at rest). An answer without that piece, or with anything else in it, is no answer
// the controller gives: it throws IScannerBase::Exception
// "motor controller: read error: the answer to \"PR MV\" is \"<answer>\", not 0 or 1" (control
// characters written as \r, \n, \xHH), never reading as "at rest". Any thread.
bool ParseMotionAnswer(const std::string& reply, char dropFirst, char separator, MotionPiece piece);
