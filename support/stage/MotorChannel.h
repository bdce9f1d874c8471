// What the stepper motion code needs of a way to reach the MForce controller, and what it sends over it.
#pragma once

#include <string>
#include <vector>

class StageSettings;

// The record's values that one motion operation works with, taken together under the record's lock.
struct MotionSettings {
    bool motorpresent;
    int portNumber;  // the serial controller's COM number; -1 where the channel has no port
    double threadpitch, degstep;
    int microsteps, microstepsPerStep;
    double accel, deccel, vinitial, vmotion, runcurrent, holdcurrent;
    double startpos, stoppos, placepos;
    int homemode;
};

// The fields of `record` that the motion code uses; the caller holds the record's lock.
MotionSettings MotionSettingsOf(const StageSettings& record, int portNumber);

// The pieces of a "PR MV" answer: the answer without its first `dropFirst`, split at every
// `separator` (neighbouring separators give empty pieces; no separator gives one piece).
std::vector<std::string> MovingReplyPieces(const std::string& reply, char dropFirst, char separator);
// The piece that tells the motion: "1" or "+1" means moving; "0", "+0", "-0" and anything else not.
bool IsMotionFlag(const std::string& piece);

// A channel to the controller: a serial line, or the scanner device's relay. The motion code decides
// which texts go out in which order; the channel decides how each one travels and how "PR MV" is read.
// Threads: as the controller that implements it (any thread; each call is one exchange or less).
class MotorChannel {
public:
    // Makes the channel ready for the configuration texts of `settings` (the serial line opens its
    // port when needed and resets the controller's echo with "em 0"; the relay has nothing to do).
    virtual void BeginConfiguration(const MotionSettings& settings) = 0;
    // One configuration, move or homing text; whatever the controller answers is dropped.
    virtual void SendText(const std::string& text) = 0;
    // Asks "PR MV": true while the controller reports motion, false for an answer that does not parse.
    virtual bool AskMoving() = 0;
    // The stop text (the single character ESC), at once.
    virtual void SendStop() = 0;

protected:
    ~MotorChannel() = default;
};
