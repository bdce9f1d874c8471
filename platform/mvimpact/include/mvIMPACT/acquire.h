// The frame-grabber library as the cameras call it: devices, image requests, settings, descriptions.
//
// A stand-in of our own for the vendor's acquisition library, shared by every grabber plug-in of a
// process so that they all see one (simulated) machine. Tests steer it through acquire_simulation.h.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#define MVIMPACT_API __attribute__((visibility("default")))

namespace mvIMPACT {
namespace acquire {

class Device;
namespace detail {
struct Machine;
}  // namespace detail

// Function results and negative wait results. 0 is success; every failure is negative.
enum ErrorCode : int {
    DMR_NO_ERROR = 0,
    DEV_WAIT_FOR_REQUEST_FAILED = -1001,  // the wait timed out: no request finished in time
    DEV_INVALID_REQUEST_NUMBER = -1002,
    DEV_REQUEST_NOT_LOCKED = -1003,       // unlock of a request that was not handed out
    DEV_NO_FREE_REQUEST_AVAILABLE = -1004,
    DEV_NOT_OPEN = -1005,
    DEV_SETTING_NOT_FOUND = -1006,        // the setting file does not exist or cannot be read
    DEV_INVALID_PARAMETER = -1007,
    DEV_OPEN_FAILED = -1008,
    DEV_PROPERTY_NOT_READABLE = -1009,
    DMR_NOT_INITIALIZED = -1010,
};

// Results a finished request carries. rrOK (0) means the block is complete.
enum RequestResult : int {
    rrOK = 0,
    rrTimeout = 1,
    rrError = 2,
    rrRequestAborted = 3,
    rrFrameIncomplete = 4,
};

// The library's text for an error code ("unknown error code <n>" for codes it does not know).
MVIMPACT_API std::string ErrorCodeToString(int code);
// The library's text for a request result.
MVIMPACT_API std::string RequestResultToString(int result);

// The one exception type of the library: every failed operation and property access throws it.
class MVIMPACT_API ImpactAcquireException : public std::exception {
public:
    ImpactAcquireException(int errorCode, const std::string& text);
    ~ImpactAcquireException() override;
    const char* what() const noexcept override;
    int getErrorCode() const { return m_errorCode; }

private:
    int m_errorCode;
    std::string m_text;
};

// An int property; readS gives the text of its value (for "Result", the result's text).
class MVIMPACT_API PropertyI {
public:
    int read() const;
    std::string readS() const;
    void write(int value);
    bool isValid() const;
    // Whether the property has a largest value ("RequestCount" has: the most requests a device takes),
    // and that value; getMaxValue throws for a property without one.
    bool hasMaxValue() const;
    int getMaxValue() const;
    // (name, value) pairs of an enumerated property, in dictionary order; empty for a plain int.
    std::vector<std::pair<std::string, int>> getTranslationDict() const;

private:
    friend class Request;
    friend class SystemSettings;
    friend class CameraSettingsFrameGrabber;
    friend class CameraDescription;
    enum Kind { RequestResultKind, RequestLinePitch, RequestWidth, RequestHeight, RequestPixelPitch,
                RequestCountKind, CameraTypeKind, AoiWidth, AoiHeight };
    PropertyI(Device* device, Kind kind, int index) : m_device(device), m_kind(kind), m_index(index) {}
    Device* m_device;
    Kind m_kind;
    int m_index;
};

// A 64-bit int property ("FrameNr" and "TimeStamp_us" of a request).
class MVIMPACT_API PropertyI64 {
public:
    int64_t read() const;

private:
    friend class Request;
    enum Kind { FrameNrKind, TimeStampKind };
    PropertyI64(Device* device, Kind kind, int index) : m_device(device), m_kind(kind), m_index(index) {}
    Device* m_device;
    Kind m_kind;
    int m_index;
};

// A pointer property ("Data" of a request).
class MVIMPACT_API PropertyPtr {
public:
    void* read() const;

private:
    friend class Request;
    PropertyPtr(Device* device, int index) : m_device(device), m_index(index) {}
    Device* m_device;
    int m_index;
};

// One image request of a device: a buffer the grabber fills with a block of lines. Its properties
// are readable only while the request is handed out (between a wait that returned it and its
// unlock); any other read throws.
class MVIMPACT_API Request {
public:
    Request(Device* device, int number);
    int getNumber() const { return m_number; }

    PropertyI requestResult;    // "Result": rrOK or the failure, readS gives its text
    PropertyPtr imageData;      // "Data": address of the first line, may be null
    PropertyI imageLinePitch;   // "LinePitch": bytes from one line to the next
    PropertyI imageWidth;       // "Width": pixels per line
    PropertyI imageHeight;      // "Height": lines in the block
    PropertyI imagePixelPitch;  // "PixelPitch": bytes per pixel
    // "FrameNr": the number of the block on its grabber's line clock, counted from the start of
    // acquisition. Grabbers on one line trigger give the same lines the same number; a block the
    // grabber lost leaves its number out.
    PropertyI64 infoFrameNr;
    // "TimeStamp_us": when the request finished (its block's last line came, or the queue was reset),
    // in microseconds on the machine's monotonic clock, the clock of std::chrono::steady_clock.
    PropertyI64 infoTimeStamp_us;

private:
    int m_number;
};

// A frame grabber. Owned by the DeviceManager; callers only borrow it.
class MVIMPACT_API Device {
public:
    void open();   // throws ImpactAcquireException when the device cannot be opened
    void close();  // frees every request; a closed device ignores it
    bool isOpen() const;
    int index() const { return m_index; }

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

private:
    friend struct detail::Machine;
    explicit Device(int index) : m_index(index) {}
    ~Device() = default;
    int m_index;
};

// The list of grabbers of the machine. Construction fails (throws) when the library cannot start.
class MVIMPACT_API DeviceManager {
public:
    DeviceManager();
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    unsigned int deviceCount() const;
    // The device at index, or null when there is none.
    Device* getDevice(unsigned int index) const;
};

// A device's acquisition functions: settings and the image request queue.
class MVIMPACT_API FunctionInterface {
public:
    explicit FunctionInterface(Device* device);

    // Loads a setting file into the device; 0 when loaded, else a negative error code.
    int loadSetting(const std::string& path, int storageFlags, int scope);
    // Queues one free request for the grabber to fill; 0 or a negative error code.
    int imageRequestSingle();
    // Waits up to timeoutMs (0: no wait) for a finished request and hands it out; its number, or a
    // negative error code (DEV_WAIT_FOR_REQUEST_FAILED on time-out).
    int imageRequestWaitFor(int timeoutMs, int queue = 0);
    // The request of that number; throws for a number outside the request list.
    Request* getRequest(int number) const;
    // Returns a handed-out request to the free pool; 0 or a negative error code.
    int imageRequestUnlock(int number);
    // Ends every queued request as finished with rrRequestAborted, so waits can drain them.
    int imageRequestReset(int requestControl, int mode);

private:
    Device* m_device;
};

// Device-wide settings: "RequestCount", the size of the request pool.
class MVIMPACT_API SystemSettings {
public:
    explicit SystemSettings(Device* device);
    PropertyI requestCount;
};

// A grabber's camera settings ("Base" is the standard setting); "Type" selects the camera
// description in use.
class MVIMPACT_API CameraSettingsFrameGrabber {
public:
    CameraSettingsFrameGrabber(Device* device, const std::string& settingName = "Base");
    PropertyI type;
};

// The "ActiveVideoAoi" list of a camera description: "W" and "H".
struct MVIMPACT_API VideoAoi {
    PropertyI w;
    PropertyI h;
};

class MVIMPACT_API CameraDescription {
public:
    CameraDescription(Device* device, int index);
    VideoAoi activeVideoAoi;
};

// The camera descriptions a grabber knows, by name.
class MVIMPACT_API CameraDescriptionManager {
public:
    explicit CameraDescriptionManager(Device* device);
    ~CameraDescriptionManager();
    CameraDescriptionManager(const CameraDescriptionManager&) = delete;
    CameraDescriptionManager& operator=(const CameraDescriptionManager&) = delete;
    // The description of that name, or null; valid while the manager lives.
    CameraDescription* cameraDescriptionByName(const std::string& name);

private:
    Device* m_device;
    std::vector<CameraDescription*> m_descriptions;
};

}  // namespace acquire
}  // namespace mvIMPACT
