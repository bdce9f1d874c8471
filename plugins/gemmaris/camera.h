// Gemmaris's camera: two frame grabbers merged side by side into one 16-bit raster (g_camera).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FailureRun.h"
#include "GrabberCamera.h"
#include "GrabberLines.h"
#include "ICamera.h"
#include "lattice/raster.h"

// What a capture's resolutions and travel length make of the raster.
struct CaptureGeometry {
    double linesPerOutputLine;  // N, camera lines summed into one output line (whole, at least 1)
    double outputResolution;    // yOut, dpi along the transport of the output raster
    double outputLines;         // H, output lines, truncated toward zero (0 when the travel is too short)
};
// N, yOut and H for resolution {x, y} and a travel of lengthMicrometres. Not-a-number or infinite
// values come back as they arise; IsUsable tells whether a capture can be built on them.
CaptureGeometry ComputeCaptureGeometry(const double resolution[2], int lengthMicrometres);
// Empty when a capture can be built on the geometry, else the reason.
std::string CaptureGeometryProblem(const CaptureGeometry& geometry);
// Empty when a raster of outputWidth pixels (both grabbers' lines side by side) and `outputLines` lines
// fits the host's image record, whose byte count is a 32-bit int; else the reason.
std::string CaptureRasterProblem(int outputWidth, int outputLines);

// The setting file both grabbers load: ALLUSERSPROFILE (or "C:\" when it is not defined) followed
// by "\kelmaris\QvApi\Gemmaris.xml", as plain text.
std::string GrabberSettingFilePath();

// The module's one camera (g_camera), built on the grabber capture core. Open, Close and
// GetRasterDescriptor come from host threads, SetResolution, StartCapture, GetState and AbortCapture
// from the scan thread, GetProgress from any; the acquisition thread is the camera's own. Every
// scanner of the module may call it: its operations take turns (the core's operation lock).
class CCamera : public GrabberCamera<ICamera> {
public:
    CCamera();
    ~CCamera();

    void Open() override;
    int StartCapture(bool waitForSync, int lengthMicrometres, const CameraStateObserver& stateCallback) override;
    int AbortCapture() override;
    void Close() override;

    // Throws what a capture of lengthMicrometres at `resolution` would fail on if it started now ("device
    // not open", "scan in progress / scan error", no usable raster, "not enough memory for a raster of N
    // lines (B bytes)"), so that a scan finds it before its stage moves. Scan thread.
    void CheckCapture(const double resolution[2], int lengthMicrometres);

    // Makes the raster of a coming capture of lengthMicrometres at `resolution` ready ahead of its
    // start (see RasterBuffers::Prepare): scan thread, while the stage moves to the start, or before
    // the capture starts without a stage. Quietly does nothing where it cannot help.
    void PrepareCapture(const double resolution[2], int lengthMicrometres, const std::function<bool()>& stop);

    // (2 x the camera line's width, the block height) of grabber 1's active camera description;
    // (-1, -1) when none matches, (14592, 32) when the lookup fails.
    libutil::vector2t_t<int> GetImageSize();

    // True when the two blocks of a pair describe the same geometry of 8-bit RGB lines (three bytes a
    // pixel, lines no wider than their pitch) and both lines fit side by side into an output line of
    // outputSamples samples. Any other pair would be read or written out of bounds: it is unusable.
    static bool PairFitsOutput(const raster_descriptor_t& block1, const raster_descriptor_t& block2,
                               int64_t outputSamples);
    // Sums the lines of the pair of frame `frame` (-1: the frame after the last) into the output lines
    // its number gives, clearing those of pairs that did not come; true when the raster is complete.
    // Acquisition thread (or a benchmark standing in for it while no pair arrives), while capturing,
    // and only for a pair that PairFitsOutput the raster's lines.
    bool MergeLines(const raster_descriptor_t& block1, const raster_descriptor_t& block2, int64_t frame = -1)
        REQUIRES(m_capture.CaptureMutex());

private:
    // A block taken from its grabber, still locked, with its frame number.
    struct HeldBlock {
        int number = -1;          // the request; -1: none held
        int64_t frame = -1;       // "FrameNr"
        int64_t finishedAt = -1;  // "TimeStamp_us"; -1: not known
    };
    // What is known of a pair besides its blocks.
    struct PairFacts {
        int64_t frame = -1;       // "FrameNr"; -1: none known
        int64_t finishedAt = -1;  // when the earlier of its blocks finished ("TimeStamp_us"); -1: not known
        int lostOn = 3;           // for an unusable pair, whose block was not usable: bit 0 grabber 1, bit 1 grabber 2
        std::string problem;      // for an unusable pair, what made it so ("grabber 2: request result Error")
    };
    // What the pairing did in a capture, told on the debugger output when the capture ends.
    struct PairingTally {
        bool running = false;      // started, its end not told yet
        int64_t merged = 0;        // pairs merged into the raster: that many blocks of each grabber
        int64_t unpaired[2] = {};  // blocks of grabber 1 and 2 given up: the other grabber had passed their number
        int64_t lostOnly[2] = {};  // frames of the raster lost on grabber 1 only and on grabber 2 only
    };

    void AcquisitionThread();
    // Waits for grabber `grabber`'s next block and holds it with its frame number; `waitFailed` is set
    // when none came. A block without a number cannot be paired and counts as an unusable pair.
    void TakeBlock(int grabber, mvIMPACT::acquire::FunctionInterface& functions, HeldBlock& held, bool& waitFailed,
                   FailureRun& failures);
    // Merges (or tests, or discards) the held pair of equal frame numbers; it then stays locked as
    // `previous` until the next pair, and the pair before goes back to its grabbers.
    void HandleHeldPair(mvIMPACT::acquire::FunctionInterface* functions[2], HeldBlock held[2], int previous[2],
                        raster_descriptor_t blocks[2], FailureRun& failures);
    // A held block of frame `frame` whose partner cannot come any more: counted as unpaired while a
    // capture runs, and its pair as lost on the other grabber.
    void CountUnpaired(int grabber, int64_t frame);
    // The pair of frame `frame` is lost (bit 0 of `lostOn`: on grabber 1, bit 1: on grabber 2): its
    // lines are missing; CameraIdle when that completes the capture, else -1. While capturing.
    int LosePair(int64_t frame, int lostOn) REQUIRES(m_capture.CaptureMutex());
    // One usable or unusable pair: merge, sync test, completion and failure run, under the lock; then
    // the state callback without it. An unusable pair leaves its lines missing, and completes the
    // capture when they reach the raster's end; a usable one that finished before the capture started
    // is handed back untouched.
    void HandlePair(bool usable, const raster_descriptor_t& block1, const raster_descriptor_t& block2,
                    FailureRun& failures, PairFacts facts);
    // The running capture is complete: told, CameraIdle, progress 100.
    void CompleteCapture() REQUIRES(m_capture.CaptureMutex());
    // Clears the output lines of pairs that did not come.
    void ClearMissingLines(const FramePlacement::Place& place) REQUIRES(m_capture.CaptureMutex());
    // Writes the line that tells a capture's pairing on the debugger output when the capture ends
    // (`how`), once: nothing when it was told already. Before the end shows in the state, so that
    // whoever sees the capture end finds it told.
    void TellPairingTally(const char* how) REQUIRES(m_capture.CaptureMutex());

    // The capture's own part: the camera lines taken in, N, the output line being summed (in the
    // raster, whose pixels only a holder of the capture lock writes).
    int64_t m_cameraLineCount GUARDED_BY(m_capture.CaptureMutex());
    int m_linesPerOutputLine GUARDED_BY(m_capture.CaptureMutex());
    uint16_t* m_outputLine GUARDED_BY(m_capture.CaptureMutex()) PT_GUARDED_BY(m_capture.CaptureMutex());
    // The open output line's sums when N camera lines could overflow a 16-bit sample (N > 257).
    std::vector<uint32_t> m_wideLine GUARDED_BY(m_capture.CaptureMutex());
    PairingTally m_pairing GUARDED_BY(m_capture.CaptureMutex());
};

extern CCamera g_camera;
