// The stage's travels around a scan.
#include "StageTravel.h"

#include "IScanner01.h"
#include "MotorControllerMotion.h"

bool TravelToStart(MotorMotion& motion, std::atomic<int>& state, const std::atomic<bool>& cancel,
                   const std::function<void()>& whileMoving)
{
    state = ScannerMovingToStart;
    motion.MoveToStartPos();
    if (whileMoving)
        whileMoving();
    do {
        if (cancel) {
            motion.Stop();
            state = ScannerReady;
            return false;
        }
    } while (motion.IsMoving());
    if (cancel) {
        motion.Stop();
        state = ScannerReady;
        return false;
    }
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
