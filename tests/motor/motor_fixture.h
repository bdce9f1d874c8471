// Test support for the stepper controller: the controller simulator on a pty, its line log, and a
// controller whose inner parts the tests may reach.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "MotorController.h"
#include "subprocess.h"
#include "test_paths.h"

// A port folder (SCANNER_SERIAL_DIR for the life of the object) with simulators in it.
class SerialPortFolder {
public:
    SerialPortFolder();
    const std::string& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    ScopedEnv m_env;
};

// sim/motor_sim.py serving COM<number> in a port folder; ended and reaped on destruction.
class SimulatedMotor {
public:
    SimulatedMotor(const SerialPortFolder& folder, int number, const std::vector<std::string>& options = {});
    ~SimulatedMotor();

    // Every line the simulator has received, escaped as its log writes it (\r, \n, \xHH), without
    // the CR LF that ends it.
    std::vector<std::string> Lines() const;
    // Lines() once at least `count` lines arrived (or after a few seconds).
    std::vector<std::string> WaitForLines(std::size_t count) const;
    std::string linkPath() const { return m_link; }

private:
    std::string m_link;
    std::string m_log;
    std::unique_ptr<ChildProcess> m_process;
};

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

// The texts Configure sends for the record's current values, as the simulator logs them.
std::vector<std::string> Escaped(const std::vector<std::string>& texts);
