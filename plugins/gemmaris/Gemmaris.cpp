// The Gemmaris plug-in's scanner: the stage scanner on two grabbers whose capture takes the travel's
// length, with the raster's checks before the stage moves.
#include "Gemmaris.h"

#include <cmath>
#include <string>

#include "camera.h"

namespace {

const StageScannerNames kNames{"Gemmaris", "Dual Setup with MV Grabber and MForce controller", "gemmarisset.xml"};

// The dual camera's part of the scanner: it opens both grabbers by itself (told the line rate, which
// sizes their request pools), and a scan gives it the travel's length in micrometres.
class TravelLengthParts final : public GrabberScannerParts<CCamera> {
public:
    TravelLengthParts() : GrabberScannerParts(kNames, g_camera) {}

    void OpenCamera(CXMLConfiguration& configuration) override
    {
        g_camera.SetLineRate(ConfiguredLineRate(configuration));
        g_camera.Open();
    }
    [[noreturn]] void ThrowError(const std::string& text) override
    {
        ThrowScannerError(text, kNames.source, __LINE__);
    }
    void Forget(const StageScanner& scanner) override
    {
        if (g_pScanner == &scanner)
            g_pScanner = nullptr;
    }

    // Throws when the settings give no finite positive transport resolution, a travel longer than the
    // 32-bit length in micrometres, no output line, or a raster beyond the image record's size.
    int CaptureExtent(const StageSnapshot& settings) override;
    void CheckCapture(const double resolution[2], int lengthMicrometres) override
    {
        g_camera.CheckCapture(resolution, lengthMicrometres);
    }
    void PrepareCapture(const double resolution[2], int lengthMicrometres,
                        const std::function<bool()>& stop) override
    {
        g_camera.PrepareCapture(resolution, lengthMicrometres, stop);
    }
    void StartCapture(const double resolution[2], bool waitForSync, int lengthMicrometres) override
    {
        g_camera.SetResolution(resolution);
        g_camera.StartCapture(waitForSync, lengthMicrometres, CameraStateObserver());
    }
};

int TravelLengthParts::CaptureExtent(const StageSnapshot& settings)
{
    settings.CheckScanSpeeds(kNames.source, __LINE__);
    const double transportResolution = settings.TransportResolution();
    if (!std::isfinite(transportResolution))
        ThrowScannerError("invalid scan settings: no finite transport resolution", kNames.source, __LINE__);
    const double length = std::fabs(settings.startpos - settings.stoppos) * 1000.0;
    // Also refuses not-a-number positions: the comparison is false for them.
    if (!(length < 2147483648.0))
        ThrowScannerError("invalid scan settings: the travel does not fit the length in micrometres", kNames.source,
                          __LINE__);
    const int lengthMicrometres = static_cast<int>(length);
    const double resolution[2] = {settings.ccdresolution, transportResolution};
    const CaptureGeometry capture = ComputeCaptureGeometry(resolution, lengthMicrometres);
    std::string problem = CaptureGeometryProblem(capture);
    // The raster's size is checked here too, with the other settings: the capture start would refuse
    // it only once the stage travels. A grabber without a usable width is the capture start's to tell.
    if (problem.empty())
        problem = CaptureRasterProblem(g_camera.GetImageSize().x, static_cast<int>(capture.outputLines));
    if (!problem.empty())
        ThrowScannerError("invalid scan settings: " + problem, kNames.source, __LINE__);
    return lengthMicrometres;
}

TravelLengthParts s_parts;

}  // namespace

CScanner* g_pScanner = nullptr;

extern "C" IScanner01* c99d51d064bd24b6092805d46c23e0158() { return g_pScanner = new CScanner(); }

CScanner::CScanner() : StageScanner(s_parts) {}
