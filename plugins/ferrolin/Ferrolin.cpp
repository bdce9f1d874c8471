// The Ferrolin plug-in's scanner: the stage scanner on one grabber camera that captures a line count.
#include "Ferrolin.h"

#include <string>

#include "acquisition.h"

namespace {

const StageScannerNames kNames{"Ferrolin", "Generic Setup with MV Grabber and MForce controller", "ferrolinset.xml"};

// The camera's part of the scanner: it opens with the settings store, and a scan gives it the lines
// of the travel.
class LineCountParts final : public GrabberScannerParts<CCamera> {
public:
    LineCountParts() : GrabberScannerParts(kNames, g_camera) {}

    void OpenCamera(CXMLConfiguration& configuration) override { g_camera.Open(configuration); }
    [[noreturn]] void ThrowError(const std::string& text) override
    {
        ThrowScannerError(text, kNames.source, __LINE__);
    }
    void Forget(const StageScanner& scanner) override
    {
        if (g_pScanner == &scanner)
            g_pScanner = nullptr;
    }

    int CaptureExtent(const StageSnapshot& settings) override
    {
        return settings.ScanLineCount(kNames.source, __LINE__);
    }
    void CheckCapture(const double*, int lineCount) override { g_camera.CheckCapture(lineCount); }
    void PrepareCapture(const double*, int lineCount, const std::function<bool()>& stop) override
    {
        g_camera.PrepareCapture(lineCount, stop);
    }
    void StartCapture(const double resolution[2], bool waitForSync, int lineCount) override
    {
        g_camera.SetResolution(resolution);
        g_camera.StartCapture(waitForSync, lineCount, CameraStateObserver());
    }
};

LineCountParts s_parts;

}  // namespace

CScanner* g_pScanner = nullptr;

extern "C" IScanner01* c99d51d064bd24b6092805d46c23e0158() { return g_pScanner = new CScanner(); }

CScanner::CScanner() : StageScanner(s_parts) {}
