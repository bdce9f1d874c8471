// The stage's travels around a scan.
#include "StageTravel.h"

#include <cmath>

#include "IScanner01.h"
#include "MotorMotion.h"

void CheckScanSpeeds(double linespersec, double vmotion, const char* source, int line)
{
    if (!(std::isfinite(linespersec) && linespersec > 0.0 && std::isfinite(vmotion) && vmotion > 0.0))
        throw IScannerBase::Exception(
            ErrorText("invalid scan settings: linespersec and vmotion must be positive numbers", source, line)
                .c_str());
}

bool TravelToStart(MotorMotion& motion, std::atomic<int>& state, const std::atomic<bool>& cancel,
                   const std::function<void()>& whileMoving, std::atomic<bool>* cutShort)
{
    // A cancel is looked at before every text: once the host has asked, nothing more of either move
    // goes out, however long each exchange takes.
    const auto cancelled = [&cancel] { return cancel.load(); };
    state = ScannerMovingToStart;
    if (motion.MoveToStartPos(cancelled)) {
        if (whileMoving)
            whileMoving();
        while (!cancel && motion.IsMoving()) {
        }
        if (motion.MoveToStopPos(cancelled))
            return true;
    }
    motion.Stop();
    // Before the state, so that a host that sees the scan end already reads it as cut short.
    if (cutShort)
        *cutShort = true;
    state = ScannerReady;
    return false;
}

void TravelToPlace(MotorMotion& motion, std::atomic<int>& state, const std::atomic<bool>& cancel)
{
    state = ScannerMovingToPlace;
    motion.MoveToPlacePos();
    while (!cancel && motion.IsMoving()) {
    }
}
