// Ferrolin's acquisition thread: keeps the grabber's requests turning, finds the sync marker,
// copies blocks of lines into the raster and writes the diagnostic log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "acquisition.h"
#include "drivepath.h"
#include "mvIMPACT/acquire.h"

namespace mv = mvIMPACT::acquire;

namespace {

// The log is appended to on every wait that times out (twice a second with no data), so it is
// capped: past this size it moves to "debug.txt.1" and starts anew.
const off_t kDebugLogLimit = 1 << 20;

}  // namespace

// Appends one message to "C:\temp\debug.txt". The file is opened anew for each message, never
// through a symbolic link, and only when its folder exists; a message that cannot be written is
// dropped.
void WriteDebugLog(const std::string& message)
{
    const std::string path = MapWindowsPath("C:\\temp\\debug.txt");
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(path.c_str(), flags, 0644);
    if (fd < 0)
        return;
    struct stat status = {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return;
    }
    if (status.st_size + static_cast<off_t>(message.size()) > kDebugLogLimit) {
        close(fd);
        if (rename(path.c_str(), (path + ".1").c_str()) != 0)
            return;
        fd = open(path.c_str(), flags | O_EXCL, 0644);
        if (fd < 0)
            return;
    }
    const char* data = message.data();
    size_t left = message.size();
    while (left > 0) {
        const ssize_t written = write(fd, data, left);
        if (written <= 0)
            break;
        data += written;
        left -= static_cast<size_t>(written);
    }
    close(fd);
}

bool CCamera::PassesSyncTest(const AcquiredBlock& block, double threshold)
{
    return PassesSyncMarkerTest(block, threshold);
}

void CCamera::CompleteCapture()
{
    m_capture.SetState(CameraIdle);
    WriteDebugLog(">>idle\n");
    const std::string shortfall = m_capture.Placement().ShortfallText();
    if (!shortfall.empty())
        WriteDebugLog(shortfall + "\n");
    m_capture.SetProgress(100.0);
}

bool CCamera::HandleBlock(const AcquiredBlock& block)
{
    GrabberCapture::Change change(m_capture);
    const int changed = change.Tell([&]() REQUIRES(m_capture.CaptureMutex()) -> int {
        const int state = m_capture.State();
        if (!m_capture.Armed() || m_capture.FinishedBeforeStart(block.finishedAt))
            return -1;
        m_capture.CountIntake();
        if (state == CameraWaitingForSync)
            return PassesSyncTest(block, m_syncThreshold) ? m_capture.BeginAfterMarker(block.frame) : -1;
        if (state != CameraCapturing)
            return -1;
        // The block goes to the lines its frame number gives; those of blocks that did not come
        // before it are cleared.
        const raster_descriptor_t& raster = m_capture.Raster();
        const FramePlacement::Place place = m_capture.Placement().Deliver(block.frame, block.height);
        ClearMissingLines(raster, place);
        const size_t lineBytes = get_sl_size(raster) / 8;
        if (place.lines > 0) {
            unsigned char* target = get_sl_pointer(raster, static_cast<int>(place.firstCameraLine));
            const unsigned char* source = block.data + static_cast<size_t>(block.linePitch) * place.skip;
            const size_t blockLineBytes = static_cast<size_t>(block.width) * 3;
            if (static_cast<size_t>(block.linePitch) == lineBytes && blockLineBytes == lineBytes) {
                std::memcpy(target, source, lineBytes * static_cast<size_t>(place.lines));
            } else {
                // A block laid out unlike the raster is copied line by line, never past a line.
                const size_t copy = std::min(static_cast<size_t>(block.linePitch), lineBytes);
                for (int j = 0; j < place.lines; ++j) {
                    unsigned char* out = target + lineBytes * static_cast<size_t>(j);
                    std::memcpy(out, source + static_cast<size_t>(block.linePitch) * j, copy);
                    std::memset(out + copy, 0, lineBytes - copy);
                }
            }
        }
        if (place.complete) {
            CompleteCapture();
            return CameraIdle;
        }
        if (place.lines > 0)
            m_capture.SetProgress(static_cast<double>(place.firstCameraLine) * 100.0 /
                                  static_cast<double>(raster.height));
        return -1;
    }());
    return changed == CameraIdle;
}

void CCamera::CountFailedRequest(FailureRun& failures, const std::string& reason, int64_t frame)
{
    failures.Count();
    GrabberCapture::Change change(m_capture);
    change.Tell([&]() REQUIRES(m_capture.CaptureMutex()) -> int {
        if (m_capture.State() != CameraCapturing)
            return -1;
        // A failed block whose lines reach the raster's end completes it: no later block belongs in it.
        const FramePlacement::Place place = m_capture.Placement().Lose(frame);
        ClearMissingLines(m_capture.Raster(), place);
        if (place.complete) {
            CompleteCapture();
            failures.Restart();
            return CameraIdle;
        }
        if (!failures.PastLimit())
            return -1;
        const std::string failure = failures.TakeFailure("the frame grabber failed", "requests", reason);
        m_capture.Fail(failure);
        WriteDebugLog(">>error!\n");
        WriteDebugLog(failure + "\n");
        return CameraError;
    }());
}

void CCamera::HandleRequest(mv::FunctionInterface& functions, int number, FailureRun& failures)
{
    mv::Request* request = functions.getRequest(number);
    const int result = request->requestResult.read();
    if (result != mv::rrOK) {
        const std::string text = request->requestResult.readS();
        WriteDebugLog("Error: " + text + "\n");
        CountFailedRequest(failures, "request result " + text, RequestFrameNumber(*request));
        return;
    }
    AcquiredBlock block;
    block.data = static_cast<const unsigned char*>(request->imageData.read());
    block.linePitch = request->imageLinePitch.read();
    block.width = request->imageWidth.read();
    block.height = request->imageHeight.read();
    block.frame = RequestFrameNumber(*request);
    block.finishedAt = RequestFinishedAt(*request);
    // A request that reads OK but carries no usable block is a failed request, not a block.
    if (!block.data || block.linePitch <= 0 || block.width < 0 || block.height < 0) {
        WriteDebugLog("Error: the request holds no image data\n");
        CountFailedRequest(failures, "a request that holds no image data", block.frame);
        return;
    }
    failures.Restart();
    HandleBlock(block);
}

void CCamera::AcquisitionThread()
{
    mv::Device* device = m_capture.Device(0);
    std::unique_ptr<mv::FunctionInterface> functions;
    try {
        functions = std::make_unique<mv::FunctionInterface>(device);
        // The request buffers are the grabber's to map as the count is set, before it acquires.
        const int requests = m_capture.RequestPoolSize(device);
        mv::SystemSettings settings(device);
        settings.requestCount.write(requests);
        for (int i = 0; i < requests - 1; ++i)
            functions->imageRequestSingle();
    } catch (...) {
        // Without its requests the thread cannot finish a capture: the camera reports an error until
        // the next Open rather than capture for ever.
        const std::string text = CurrentExceptionText();
        WriteDebugLog("Error: " + text + "\n");
        {
            GrabberCapture::Change change(m_capture);
            WriteDebugLog(">>error!\n");
            change.Tell(m_capture.Fail("the frame grabber's requests could not be set up: " + text));
        }
        if (!functions) {
            WriteDebugLog(">>terminated!\n");
            return;
        }
    }

    int held = -1;
    FailureRun failures;
    while (!m_capture.StopRequested()) {
        int number = -1;
        try {
            number = functions->imageRequestWaitFor(kGrabberWaitMilliseconds, 0);
            if (number < 0) {
                std::ostringstream text;
                text << "imageRequestWaitFor failed (" << number << ", " << mv::ErrorCodeToString(number) << ")"
                     << ", timeout value too small?" << "\n";
                WriteDebugLog(text.str());
            } else {
                HandleRequest(*functions, number, failures);
            }
        } catch (...) {
            // Whatever the library throws costs this pass only: it counts as a failed request.
            const std::string text = CurrentExceptionText();
            WriteDebugLog("Error: " + text + "\n");
            CountFailedRequest(failures, text);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (number >= 0) {
            const int previous = held;
            held = number;
            try {
                if (previous >= 0)
                    functions->imageRequestUnlock(previous);
                functions->imageRequestSingle();
            } catch (...) {
                WriteDebugLog("Error: " + CurrentExceptionText() + "\n");
            }
        }
    }
    Teardown(*functions, held);
}

void CCamera::Teardown(mv::FunctionInterface& functions, int held)
{
    try {
        if (held >= 0)
            functions.imageRequestUnlock(held);
        DrainRequestQueue(functions, [&functions](int number) {
            std::string status;
            try {
                status = functions.getRequest(number)->requestResult.readS();
            } catch (...) {
                status = CurrentExceptionText();
            }
            std::ostringstream text;
            text << "Request " << number << " did return with status " << status << "\n";
            WriteDebugLog(text.str());
        });
    } catch (...) {
        WriteDebugLog("Error: " + CurrentExceptionText() + "\n");
    }
    WriteDebugLog(">>terminated!\n");
}
