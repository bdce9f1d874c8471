// The stage's travels around a scan, as the scan threads of the stage plug-ins run them: to the start
// and into the travel, and to the place position afterwards.
#pragma once

#include <atomic>
#include <functional>

class MotorMotion;

// ScannerMovingToStart, the move to the start position, `whileMoving` (may be empty) once the move is
// sent, then the wait for the stage, looking at `cancel` after every stage query (each bounded by
// the controller's read deadline); then the move to the stop position, the scan's travel, is sent
// and true comes back. `cancel` is also looked at before every text of the two moves. A cancel stops
// the stage, sets `cutShort` (when given), leaves ScannerReady and gives false. Errors pass to the
// caller. Scan thread.
bool TravelToStart(MotorMotion& motion, std::atomic<int>& state, const std::atomic<bool>& cancel,
                   const std::function<void()>& whileMoving = {}, std::atomic<bool>* cutShort = nullptr);

// ScannerMovingToPlace, the move to the place position, and the wait for it until the stage stops
// or `cancel` is set. Errors pass to the caller. Scan thread.
void TravelToPlace(MotorMotion& motion, std::atomic<int>& state, const std::atomic<bool>& cancel);
