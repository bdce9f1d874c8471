// The stage's travels around a scan.
#include "StageTravel.h"

#include "IScanner01.h"
#include "MotorMotion.h"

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
