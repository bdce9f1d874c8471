// Test support for the stepper controller: a controller whose inner parts the tests may reach, beside
// the controller simulator from the shared test support.
#pragma once

#include <string>
#include <vector>

#include "MotorController.h"
#include "motor_simulator.h"

// The controller with its channel's parts in reach of the tests.
class TestMotorController : public CMotorController {
public:
    using CMotorController::CMotorController;
    using CMotorController::m_applyLineSettings;
    using CMotorController::m_readDeadline;
    using CMotorController::m_readFailed;
    using CMotorController::m_readPending;
    using CMotorController::m_serialPort;
    using CMotorController::OnReadComplete;
    using CMotorController::OnReadTimeout;

    // motorpresent on COM<number> (the index of that port in the folder's list).
    void UsePort(int number, bool present = true);
};

