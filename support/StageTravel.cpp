// The stage's travels around a scan.
#include "StageTravel.h"

#include <cmath>

#include "IScanner01.h"
#include "MotorControllerMotion.h"

// Checks the scan speeds and moves the stage before and after a capture. Each travel publishes its
// state first, commands the move, then polls IsMoving until the stage rests or cancel is set.
void CheckScanSpeeds(double linespersec, double vmotion, const char* source, int line)
{
    // Infinity would pass the comparison with zero, so isfinite is needed as well.
    if (!(std::isfinite(linespersec) && linespersec > 0.0 && std::isfinite(vmotion) && vmotion > 0.0))
        throw IScannerBase::Exception(
            ErrorText("invalid scan settings: linespersec and vmotion must be positive numbers", source, line)
                .c_str());
}

bool TravelToStart(MotorMotion& motion, std::atomic<int>& state, const std::atomic<bool>& cancel,
                   const std::function<void()>& whileMoving, std::atomic<bool>* cutShort)
{
    state = ScannerMovingToStart;
    motion.MoveToStartPos();
    // Runs between the move command and the first poll, so cancel is not looked at here until it
    // returns.
    if (whileMoving)
        whileMoving();
    while (!cancel && motion.IsMoving()) {
    }
    if (cancel) {
        motion.Stop();
        // Before the state, so that a host that sees the scan end already reads it as cut short.
        if (cutShort)
            *cutShort = true;
        state = ScannerReady;
        return false;
    }
    // Returns with the stage under way, so the caller can arm the camera during the travel.
    motion.MoveToStopPos();
    return true;
}

void TravelToPlace(MotorMotion& motion, std::atomic<int>& state, const std::atomic<bool>& cancel)
{
    state = ScannerMovingToPlace;
    motion.MoveToPlacePos();
    while (!cancel && motion.IsMoving()) {
    }
}
