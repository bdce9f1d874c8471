// The test view of the controller: a port chosen by its COM number.
#include "motor_fixture.h"

#include "ScannerSettings.h"

void TestMotorController::UsePort(int number, bool present)
{
    RecursiveMutexLock lock(RecordMutex());
    motorpresent = present;
    ComPortString = "COM" + std::to_string(number);
    const std::vector<std::string> ports = ListSerialPorts();
    comPortIndex = -1;
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (ports[i] == ComPortString)
            comPortIndex = static_cast<int>(i);
}

