// The camera-endpoint simulator as the tests of its plug-ins use it: started on one loopback address,
// with its reports and its position-coded payload.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "subprocess.h"
#include "test_paths.h"

const int kHalvistoPort = 65344;
const int kPlenartPort = 9889;

// Byte k of every stream the simulator sends.
inline std::uint8_t PayloadByte(std::uint64_t k)
{
    return static_cast<std::uint8_t>((k % 251) ^ ((k / 251) % 256));
}
// Index of the first of count bytes at data that is not the payload from offset 0; count when all are.
std::size_t FirstPayloadMismatch(const unsigned char* data, std::size_t count);
// Index of the first of count bytes that is not zero; count when all are.
std::size_t FirstNonZero(const unsigned char* data, std::size_t count);

// Each test binds an address of its own, so the fixed ports never collide when tests run in parallel.
// Halvisto's tests use 127.0.7.N, Plenart's 127.0.9.N and the dialog's 127.0.8.N.
std::string LoopbackAddress(int subnet, int host);

// One simulator process; ended (SIGTERM) when the object goes.
class CameraSim {
public:
    // extra: further options, e.g. {"--bytes", "43776"}. Waits until the simulator listens.
    CameraSim(const std::string& address, int port, const std::string& script,
              const std::vector<std::string>& extra = {});
    ~CameraSim();

    std::string Log() const;
    bool Reported(const std::string& text) const;
    // Waits until the log holds text; false on time-out.
    bool WaitFor(const std::string& text, double timeoutSeconds = 20) const;
    // When connection n was accepted, as std::chrono::steady_clock's time since its epoch (both use
    // the system's monotonic clock); nothing when the log does not tell.
    std::optional<std::chrono::steady_clock::time_point> AcceptedAt(int n) const;
    // Lets a 'half' script send the rest.
    void Resume();
    // Ends the simulator and returns its log.
    std::string Stop();

private:
    TempDir m_dir;
    std::string m_logPath;
    std::unique_ptr<ChildProcess> m_process;
};
