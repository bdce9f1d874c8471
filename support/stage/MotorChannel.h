// What the stepper motion code needs of a way to reach the MForce controller.
#pragma once

#include <string>

struct MotionSettings;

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
    // Asks "PR MV": true while the controller reports motion, false once it reports none; an answer that
    // is neither is a read error (ParseMotionAnswer).
    virtual bool AskMoving() = 0;
    // The stop text (the single character ESC), at once.
    virtual void SendStop() = 0;

protected:
    ~MotorChannel() = default;
};
