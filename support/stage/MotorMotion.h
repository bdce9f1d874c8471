// The motion half shared by every stepper controller: configuration texts, moves, motion query, homing.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "MotorChannel.h"
#include "StageSnapshot.h"

class StageSettings;

// What one motion operation works with: a snapshot of the record, and the port it goes out on.
struct MotionSettings : StageSnapshot {
    int portNumber;  // the serial controller's COM number; -1 where the channel has no port
};

// The snapshot of `record` with `portNumber`. The controllers call it holding the record's lock, so
// that the derived values they refresh first belong to the same snapshot.
MotionSettings MotionSettingsOf(const StageSettings& record, int portNumber);

// The wait for a motion behind a progress dialog: shows `message`, polls `isMoving`, calls `stop` when
// the user cancels, and returns true then. The controllers pass the wxWidgets dialog of
// WaitWithProgress.h, so that the motion code itself needs no window system.
using ProgressWait = std::function<bool(const std::string& message, const std::function<bool()>& isMoving,
                                        const std::function<void()>& stop)>;

// The MForce command set on a channel: the serial and the relayed controller send the same texts in
// the same order with the same step conversion. Every number is converted (and the settings checked)
// before the first text of an operation goes out, so settings that give no valid step count reach
// nothing. A sequence of texts (Configure, Home) is not held under one lock: single exchanges of
// another thread may fall between them. A scan's moves take a stop request that is looked at before
// each of their texts, so that a cancelled scan sends nothing more of a move, however slowly the
// controller answers.
// Threads: any thread for Configure, the moves, IsMoving and Stop; WaitWithProgress and Home show a
// progress dialog: GUI thread only.
class MotorMotion {
public:
    // With motorpresent: readies the channel and sends the configuration texts; without, sends nothing.
    void Configure();
    // Configure, then "MA <steps>" to the position; returns without waiting for the motion.
    void MoveToStartPos();
    void MoveToStopPos();
    void MoveToPlacePos();
    // The same with `stopRequested` asked before each text: once it is true nothing more is sent and
    // false comes back (the move did not go out); true once "MA" has been sent.
    bool MoveToStartPos(const std::function<bool()>& stopRequested);
    bool MoveToStopPos(const std::function<bool()>& stopRequested);
    bool MoveToPlacePos(const std::function<bool()>& stopRequested);
    // "PR MV": true while the controller reports motion, false once it reports none; an answer that is
    // neither throws the controller's read error.
    bool IsMoving();
    // Sends ESC, without configuring first.
    void Stop();

    // The moves ("MA") and stops (ESC) that went out, or were tried, numbered in their order, from any
    // thread. A scan takes StageTextsSent() before its first move; when it fails, MovedWithoutStopSince
    // tells whether a move went out after that with no stop after it: the stage may still travel.
    unsigned StageTextsSent() const { return m_stageTexts; }
    bool MovedWithoutStopSince(unsigned since) const;
    // The controller's progress wait on IsMoving and Stop; true when cancelled.
    bool WaitWithProgress(const std::string& message);
    // Configure, then homing by homemode and zeroing ("HM n", wait, "P 0"; or "P 0" and 1 s).
    void Home();

protected:
    MotorMotion(MotorChannel& channel, ProgressWait progressWait)
        : m_channel(channel), m_progressWait(std::move(progressWait))
    {
    }
    ~MotorMotion() = default;
    MotorMotion(const MotorMotion&) = delete;
    MotorMotion& operator=(const MotorMotion&) = delete;

    // Refreshes the derived values and copies the fields, together under the record's lock.
    virtual MotionSettings TakeMotionSettings() = 0;
    // False when `stopRequested` (may be empty) ended it before all texts went out.
    bool ConfigureWith(const MotionSettings& settings, const std::function<bool()>& stopRequested = nullptr);
    // Numbers a stop that a controller sends other than through Stop (one with a bound of its own).
    void CountStop() { m_lastStop = ++m_stageTexts; }

private:
    bool MoveTo(double StageSnapshot::*position, const char* field, const std::function<bool()>& stopRequested);

    MotorChannel& m_channel;
    const ProgressWait m_progressWait;
    std::atomic<unsigned> m_stageTexts{0};
    std::atomic<unsigned> m_lastMove{0};
    std::atomic<unsigned> m_lastStop{0};
};
