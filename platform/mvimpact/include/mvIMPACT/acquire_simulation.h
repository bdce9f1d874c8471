// Control of the simulated frame-grabber machine: for tests, benchmarks and the demo, never plug-ins.
//
// With no configuration the machine has one grabber whose producer feeds a synthetic test chart at
// 22,050 lines/s while the device is open. A grabber acquires from the first request queued after its
// open until it closes. The producers of all grabbers run on one line trigger: its clock starts when
// the first grabber starts acquiring (while none acquires), and block k holds lines
// k x BLOCK_LINES .. k x BLOCK_LINES + BLOCK_LINES - 1 with the request property "FrameNr" k on every
// grabber. A block that a grabber loses (no request queued in time, or a knob below) leaves its
// number out on that grabber only.
// Like a grabber, the stand-in does its one-time work before it acquires: the open draws the chart and
// maps the request buffers, setting "RequestCount" maps those it adds, so that a producer only
// delivers, on time; a block it delivers more than a block period after its time is counted as late
// (its thread was kept from running), one whose time came with no request queued as an overrun.
// The environment (or the file that SCANNER_MV_CONFIG names, with
// the same keys without the prefix, one "KEY=value" a line) changes that:
//   SCANNER_MV_DEVICES      number of grabbers (default 1)
//   SCANNER_MV_LINE_RATE    producer lines per second (default 22050; 0 stops the producer)
//   SCANNER_MV_WIDTH        pixels per line of the camera description (default 7296)
//   SCANNER_MV_BLOCK_LINES  lines per block (default 32)
//   SCANNER_MV_SYNC_PERIOD  every that many lines the chart carries a sync marker (default 0: none)
//   SCANNER_MV_FAIL_EVERY   every n-th produced block finishes with rrError (default 0: none)
//   SCANNER_MV_DROP_EVERY_<d>  grabber d (device index, 0 is the first) loses every n-th block of the
//                           line clock, those with (FrameNr + 1) a multiple of n (default 0: none)
//   SCANNER_MV_START_LATE_<d>  grabber d's producer starts n blocks after it would (default 0)
//   SCANNER_MV_OPEN_FAILS   1: opening a device throws
//   SCANNER_MV_LOAD_RESULT  the result of loading a setting, instead of checking the file exists
// A setting file named with backslashes (a Windows path such as "C:\\kelmaris\\QvApi\\Gemmaris.xml") is
// looked for where the drive-path layer puts it (drivepath.h: SCANNER_DRIVE_C stands for "C:\").
// The environment wins over the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mvIMPACT/acquire.h"

namespace mvIMPACT {
namespace acquire {
namespace simulation {

// Operations a throw hook can be attached to.
enum class Operation {
    CreateDeviceManager, DeviceOpen, DeviceClose, LoadSetting, WriteRequestCount, QueueRequest,
    WaitFor, GetRequest, Unlock, Reset, ReadResult, ReadData, ReadLinePitch, ReadWidth, ReadHeight,
    ReadPixelPitch, ReadCameraType, DescriptionLookup, ReadAoi, ReadFrameNr, ReadTimeStamp,
};

struct MachineConfig {
    int devices = 1;
    double lineRate = 22050.0;  // lines per second fed by each open device's producer; 0: none
    int width = 7296;           // pixels per line of the default camera description
    int blockLines = 32;        // lines per block
    int syncPeriod = 0;         // lines between sync markers in the chart; 0: none
    int failEvery = 0;          // every n-th produced block fails; 0: none
    std::vector<int> dropEvery;  // by device index: every n-th block of the line clock is lost; 0: none
    std::vector<int> startLate;  // by device index: blocks by which the producer starts late
    bool openFails = false;
    bool loadResultForced = false;
    int loadResult = 0;
};

// The configuration from the environment and SCANNER_MV_CONFIG (defaults where unset).
MVIMPACT_API MachineConfig ConfigFromEnvironment();
// Replaces the machine: every device closed (producers stopped), hooks and records cleared, then
// the devices, descriptions and producers set up from config. Not while a camera thread runs.
MVIMPACT_API void Reset(const MachineConfig& config);
MVIMPACT_API MachineConfig CurrentConfig();

// The grabber "Type" dictionary and camera descriptions of a device.
struct CameraDescriptionEntry {
    std::string name;
    int width;
    int height;
};
struct CameraTable {
    bool typeValid = true;
    std::vector<std::pair<std::string, int>> typeDictionary;  // (name, value) in order
    int typeValue = 0;
    std::vector<CameraDescriptionEntry> descriptions;         // found by name
};
MVIMPACT_API void SetCameraTable(int device, const CameraTable& table);
MVIMPACT_API CameraTable GetCameraTable(int device);

MVIMPACT_API void SetDeviceCount(int devices);
MVIMPACT_API void SetOpenFails(int device, bool fails);
// A listed device that the manager cannot hand out (getDevice gives null).
MVIMPACT_API void SetDeviceMissing(int device, bool missing);
// Forces the result of loadSetting; unforced, it is 0 when the file can be read.
MVIMPACT_API void SetLoadSettingResult(int device, bool forced, int result);
struct LoadSettingCall {
    std::string path;
    int storageFlags;
    int scope;
};
MVIMPACT_API std::vector<LoadSettingCall> LoadSettingCalls(int device);

// One block of lines handed to the grabber.
struct Block {
    int width = 0;        // "Width"
    int height = 0;       // "Height"
    int linePitch = 0;    // "LinePitch"
    int pixelPitch = 3;   // "PixelPitch"
    const void* bytes = nullptr;  // copied into the request; bytes past it (up to size) are zero
    size_t size = 0;
    int result = rrOK;    // "Result"
    bool nullData = false;  // "Data" reads null
    int64_t frameNr = -1;   // "FrameNr"; below 0: one more than the device's last pushed block
};
// Fills the oldest queued request of the device with the block and finishes it (it may map a larger
// buffer for it: pushed blocks are no grabber's timed work). False (an overrun, counted, and the
// block's number left out) when no request is queued or the device is not open.
MVIMPACT_API bool PushBlock(int device, const Block& block);

// The producer of an open device: blocks of blockLines lines at lineRate, from the test chart, on
// the machine's line clock. Each line carries its index on that clock (from 0 when the clock starts)
// in its first pixels (see ChartLine). Grabbers share the clock only while their rates are equal. A
// device that acquires (has queued a request since its open) goes on at the clock's present block.
MVIMPACT_API void SetProducer(int device, double lineRate);
// The chart's bytes of one line (width x 3 bytes): gradients, bars, a grid, the line index coded as
// 32 two-pixel bars from pixel 0 (black 0 / white 1, most significant bit first) and in bytes
// 192..195 (little-endian), and the sync marker when syncPeriod divides the index.
// markerLines lines from each multiple of syncPeriod carry the marker (the producer: blockLines).
// device 1 (the second grabber) feeds the same chart with red and blue swapped; the index bars,
// the index bytes and the marker are the same on every device.
MVIMPACT_API void ChartLine(uint32_t lineIndex, int width, int syncPeriod, int markerLines, unsigned char* out,
                            int device = 0);
MVIMPACT_API uint32_t ChartLineIndex(const unsigned char* line);

// The next waits of the device return these negative codes, in order, instead of waiting.
MVIMPACT_API void ForceWaitResults(int device, const std::vector<int>& codes);

// A hook runs at the start of the operation on any device (its index given, -1 for the manager);
// it may throw anything, e.g. the host API's exception. An empty function removes it.
MVIMPACT_API void SetThrowHook(Operation operation, std::function<void(int device)> hook);

struct Counters {
    bool open = false;
    int requestCount = 0;  // size of the request pool
    int queued = 0;        // waiting for a block
    int finished = 0;      // filled, not yet handed out
    int locked = 0;        // handed out by a wait, not yet unlocked
    int free = 0;
    uint64_t unlocks = 0;
    uint64_t overruns = 0;  // blocks that found no queued request
    uint64_t dropped = 0;   // blocks lost to SCANNER_MV_DROP_EVERY_<d>
    uint64_t late = 0;      // produced blocks that left more than a block period after their time
    double longestLate = 0; // seconds: the most a produced block left after its time
    uint64_t delivered = 0; // blocks that filled a request
    uint64_t waits = 0;     // imageRequestWaitFor calls
    int opens = 0;
    int closes = 0;
    int resets = 0;
};
MVIMPACT_API Counters GetCounters(int device);
// Waits (bounded) until the predicate holds on the device's counters; false on time-out.
MVIMPACT_API bool WaitForCounters(int device, const std::function<bool(const Counters&)>& predicate,
                                  double timeoutSeconds);

}  // namespace simulation
}  // namespace acquire
}  // namespace mvIMPACT
