// Waits for a stage motion to start and end behind a progress dialog that can cancel it.
#pragma once

#include <functional>
#include <string>

// Shows an application-modal wxProgressDialog (title "please wait", text `message`, no parent,
// can-abort | app-modal | auto-hide | smooth). Start phase: up to 10 polls of isMoving, pulsing the
// dialog after each poll that finds no motion; motion phase: pulses while isMoving is true. No sleep:
// the pace is the poll itself. A Cancel ends the wait without a further poll and calls stop after the
// dialog has closed. Returns true when the user cancelled. Exceptions of isMoving and stop pass
// through; the dialog is closed on every way out.
// GUI thread only (it runs the dialog's events while it waits).
bool WaitWithProgress(const std::string& message, const std::function<bool()>& isMoving,
                      const std::function<void()>& stop);
