// What every frame-grabber camera answers straight from its capture core, for the camera interface
// of its plug-in (which builds on IGrabberCamera).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "GrabberCapture.h"
#include "IScanner01.h"
#include "lattice/raster.h"

// Not copyable (nor is its core): a camera is one module-wide object.
template <typename Interface>
class GrabberCamera : public Interface {
public:
    // A copy taken under the capture lock, so the host never reads one half rewritten by a start.
    raster_descriptor_t GetRasterDescriptor() override { return m_capture.Descriptor(); }
    double GetProgress() override { return m_capture.Progress(); }
    int GetState() override { return m_capture.State(); }
    void SetResolution(const double* dpi) override { m_capture.SetResolution(dpi); }
    // The camera's line rate, from which the next Open sizes the grabbers' request pools (see
    // GrabberCapture::SetLineRate). Host thread, before the Open.
    void SetLineRate(double linesPerSecond) { m_capture.SetLineRate(linesPerSecond); }

    // Blocks (Gemmaris: pairs) the running (or last) capture has taken in: copied (merged), or tested
    // for the sync marker. A scan watches it to tell a camera that has stopped delivering. Any thread.
    uint64_t CaptureIntake() const { return m_capture.Intake(); }
    // The running (or last) capture's raster lines: (done or found missing, in all). Any thread.
    std::pair<int64_t, int64_t> CaptureOutputLines() { return m_capture.OutputLines(); }
    // For a completed capture that lacks lines, "the frame grabber did not deliver N of M lines (first
    // missing: line K)"; for a capture that failed, what failed (the requests or pairs in a row and the
    // last one's result); empty when every line came. Any thread.
    std::string CaptureShortfall() { return m_capture.Shortfall(); }

protected:
    GrabberCamera() = default;
    GrabberCamera(const GrabberCamera&) = delete;
    GrabberCamera& operator=(const GrabberCamera&) = delete;
    // The camera's destructor closes it (the acquisition thread ends) before the core goes.
    ~GrabberCamera() = default;

    // Throws the text of a refused capture start, "device not open" or "scan in progress / scan
    // error"; nothing for Refusal::None. With `source`, the text has the suffix naming it and `line`.
    static void ThrowIfRefused(GrabberCapture::Refusal refusal, const char* source = nullptr, int line = 0)
    {
        const char* const text = refusal == GrabberCapture::Refusal::NotOpen ? "device not open"
                                 : refusal == GrabberCapture::Refusal::Busy  ? "scan in progress / scan error"
                                                                             : nullptr;
        if (text && source)
            ThrowScannerError(text, source, line);
        if (text)
            ThrowScannerError(text);
    }

    // The grabbers, the acquisition thread, the capture's state, progress, raster and placement.
    GrabberCapture m_capture;
};
