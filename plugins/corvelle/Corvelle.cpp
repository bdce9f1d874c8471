// The Corvelle plug-in's scanner: finds the device, opens stage relay and camera, and runs each scan on a worker.
#include "Corvelle.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <boost/system/system_error.hpp>

#include "CorvelleLimits.h"
#include "FailedScanCleanUp.h"
#include "ImageTransfer.h"
#include "SettingsDialog.h"
#include "ScanWorker.h"
#include "SettingsLocation.h"
#include "StageSettingsCheck.h"
#include "StageTravel.h"
#include "StoppableTcpStream.h"
#include "debug_output.h"
#include "discovery.h"
#include "qvapi/exception.h"

static const char* const kSource = "Corvelle";

CScanner* g_pScanner = nullptr;

namespace {
using Clock = std::chrono::steady_clock;

// The limits of a stop after a cancel (see CorvelleLimits.h for how they fit its bound).
using corvelle::kFailureStopAfterCancel;
using corvelle::kFailureStopLeast;
using corvelle::kTravelWaitAfterCancel;
using corvelle::kWindDownAfterCancel;

// The device's address as a number, looked up once per Open on the stoppable resolver. Every call
// of the session then reaches the device without the name service, whose silence would otherwise
// hold each call, and every stop, outside all bounds. A lookup gets as long as one device call.
std::string ResolveDeviceAddress(const std::string& address)
{
    const Clock::time_point deadline = Clock::now() + corvelle::kDeviceCallTimeout;
    std::vector<std::string> addresses;
    std::string failure;
    try {
        if (!ResolveAddresses(address, StoppableTcpStream::Family::IPv4,
                              [deadline] { return Clock::now() >= deadline; }, addresses))
            failure = "no answer within " + std::to_string(corvelle::kDeviceCallTimeout.count() / 1000) + " s";
        else if (addresses.empty())
            failure = "no IPv4 address";
    } catch (const boost::system::system_error& error) {
        failure = error.code().message();
    }
    if (!failure.empty())
        ThrowScannerError("cannot resolve the scanner device's address \"" + address + "\": " + failure, kSource, __LINE__);
    return addresses.front();
}
}  // namespace

extern "C" IScanner01* c99d51d064bd24b6092805d46c23e0158()
{
    CScanner* scanner = new CScanner();
    g_pScanner = scanner;
    return scanner;
}

CScanner::CScanner()
    : m_configuration(), m_motorController(m_configuration, m_motorClient), m_state(ScannerCreated),
      m_worker(kSource, m_state)
{
}

CScanner::~CScanner()
{
    {
        MutexLock lock(m_controlMutex);
        m_worker.Stop();
    }
    {
        MutexLock lock(m_cameraMutex);
        m_camera.reset();
    }
    m_localAddress.clear();
    m_scannerAddress.clear();
    // Nothing reads g_pScanner (the plug-in does not, and the module does not export it); it is
    // cleared only so that it never points to a deleted scanner.
    if (g_pScanner == this)
        g_pScanner = nullptr;
}

int CScanner::GetInterfaceVersion() { return 1; }
std::string CScanner::GetDescription() { return "Verdane Desktop"; }
std::string CScanner::GetEmptyText() { return std::string(); }
int CScanner::GetState() { return m_state; }
int CScanner::GetZero() { return 0; }
void CScanner::DoNothing() {}
double CScanner::GetProgress() { return 0.0; }

bool CScanner::ShowSettingsDialog(wxWindow* parent)
{
    return corvelle::ShowCorvelleSettingsDialog(parent, m_motorController);
}

raster_descriptor_t CScanner::GetRasterDescriptor()
{
    MutexLock lock(m_cameraMutex);
    if (!m_camera)
        ThrowScannerError("no image: the scanner has not been opened", kSource, __LINE__);
    return m_camera->GetRasterDescriptor();
}

void CScanner::Open()
{
    MutexLock lock(m_controlMutex);
    // The worker uses the relay client, the settings and the camera that an Open replaces: the scan
    // is stopped first, as StopScan would.
    m_worker.Stop();
    try {
        if (!LoadConfigurationFile(m_configuration, "Verdane.xml"))
            ThrowScannerError(kProgramDataUndefined, kSource, __LINE__);
        // The record is read from the file before anything that can fail: an Open that fails on the
        // network must not leave the defaults to be saved over the user's settings at deletion.
        m_motorController.Load(m_configuration);
        DiscoverScanner(m_scannerAddress, m_localAddress);
        const std::string deviceAddress = ResolveDeviceAddress(m_scannerAddress);
        corvelle::CreateMotorClient(m_motorClient, deviceAddress);
        m_motorController.Initialize();
        m_state = ScannerReady;
        const std::shared_ptr<corvelle::CCamera> camera = corvelle::CCamera::Create(deviceAddress, m_localAddress);
        std::shared_ptr<corvelle::CCamera> previous;
        {
            MutexLock cameraLock(m_cameraMutex);
            previous = std::exchange(m_camera, camera);
        }
        previous.reset();  // released outside the lock
        camera->Open();
    } catch (const qvapi::Exception& error) {
        ThrowScannerError(error.what());
    } catch (const SettingsValueError& error) {
        ThrowScannerError(SettingsValueErrorText(m_configuration, error));
    }
}

void CScanner::Close()
{
    // The store is Open's to fill: a Close from another host thread waits until it is done.
    MutexLock lock(m_controlMutex);
    m_motorController.Save(m_configuration);
}

void CScanner::StartScan()
{
    // Check and change in one step: two host threads must not both start a scan.
    MutexLock lock(m_controlMutex);
    if (!m_worker.StartIfReady([this] { RunScan(); }))
        ThrowScannerError("Scanner is busy!", kSource, __LINE__);
}

// Within 5 s: every call to the device has one deadline, the worker looks at the cancel before every
// call, the receiver looks at its stop request every few milliseconds, and what the worker still
// sends after a cancel ends inside the wind-down bounds above.
void CScanner::StopScan()
{
    MutexLock lock(m_controlMutex);
    m_worker.Stop();
}

void CScanner::RunScan()
{
    std::shared_ptr<corvelle::CCamera> camera;
    {
        MutexLock lock(m_cameraMutex);
        camera = m_camera;
    }
    ScanProcedure(camera);
}

void CScanner::StopStageAfterFailure()
{
    // One ESC, bounded by its own call time-out, and after a cancel by the stop's bound: every
    // exchange before it ended within 2 s of the cancel, and no ESC went out since the last move
    // (else this one is not sent). Should it fail too, the scan fails as it would anyway.
    if (m_worker.Cancelled())
        m_motorController.StopBy(
            std::max(m_worker.CancelRequestedAt() + kFailureStopAfterCancel, Clock::now() + kFailureStopLeast));
    else
        m_motorController.Stop();
}

bool CScanner::ScanGeometry::operator==(const ScanGeometry& other) const
{
    return lineCount == other.lineCount && ccdResolution == other.ccdResolution &&
           transportResolution == other.transportResolution;
}

CScanner::ScanGeometry CScanner::ReadScanGeometry()
{
    const StageSnapshot settings = m_motorController.Snapshot();
    ScanGeometry geometry{};
    geometry.lineCount = settings.ScanLineCount(kSource, __LINE__);
    geometry.ccdResolution = settings.ccdresolution;
    geometry.transportResolution = settings.TransportResolution();
    return geometry;
}

void CScanner::PrepareImage(corvelle::CCamera& camera, const ScanGeometry& geometry)
{
    MutexLock lock(m_cameraMutex);
    camera.PrepareImage(geometry.lineCount, geometry.ccdResolution, geometry.transportResolution);
}

void CScanner::ScanProcedure(const std::shared_ptr<corvelle::CCamera>& camera)
{
    if (!camera)
        ThrowScannerError("no camera: the scanner has not been opened", kSource, __LINE__);
    // A failed scan's image is of no use: the receiver must not go on reading it, and it is cleared,
    // both after the stage's stop.
    FailedScanCleanUp failure(m_state, kSource);
    failure.ThenCleanUp([&camera] {
        camera->StopReceiving();
        camera->StopTransfer();
    });
    const StageSnapshot settings = m_motorController.Snapshot();
    const bool motor = settings.motorpresent;
    // Unusable settings, or an image that cannot be had, end the scan before the stage moves at all.
    try {
        CheckStageSettings(settings);
    } catch (const SettingsValueError& error) {
        // Open, which names the store's file, stops the scan first: the name holds still meanwhile.
        ThrowScannerError(SettingsValueErrorText(m_configuration, error));
    }
    ScanGeometry geometry = ReadScanGeometry();
    PrepareImage(*camera, geometry);

    if (motor) {
        // A failed poll, camera call or relay text may leave the stage travelling.
        failure.WatchStage(m_motorController, [this] { StopStageAfterFailure(); });
        if (!TravelToStart(m_motorController, m_state, m_worker.CancelFlag())) {
            camera->StopTransfer();  // no line came: the image is cleared, not left with older pixels
            return;
        }
    }

    // The line count belongs to the travel just started: the settings dialog may have changed the
    // record while the stage went to the start.
    const ScanGeometry current = ReadScanGeometry();
    if (!(current == geometry))
        PrepareImage(*camera, current);
    if (!m_worker.Cancelled() && camera->StartCapture(current.lineCount, 8, [this] { return m_worker.Cancelled(); }))
        WatchAcquisition(*camera, motor);
    // The device may go on sending; what it sends after a cancel belongs to no scan. The receiver
    // stops taking it at once, the stage is seen to, and only then the image is cleared.
    if (m_worker.Cancelled())
        camera->StopReceiving();
    if (motor)
        PutStageAway();
    if (m_worker.Cancelled())
        camera->StopTransfer();
    m_state = ScannerReady;
}

void CScanner::WatchAcquisition(corvelle::CCamera& camera, bool motor)
{
    bool travelEnded = !motor;
    while (!m_worker.Cancelled()) {
        const bool capturing = camera.IsCapturing();
        if (!travelEnded && !m_worker.Cancelled() && !m_motorController.IsMoving()) {
            // At the end of the travel the device has no more lines to send: a receiver still waiting
            // must not wait for ever on a device that claims to capture.
            travelEnded = true;
            camera.TravelEnded();
        }
        if (!capturing && travelEnded)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CScanner::PutStageAway()
{
    // Once a cancel has come, every text goes only until the wind-down bound and ends by it; past it
    // the stage is stopped instead, so that the stop keeps its bound however slowly the device answers.
    corvelle::RelayExchangeDeadline exchangesEnd;
    Clock::time_point windDown = Clock::time_point::max();
    bool stageStopped = false;
    const auto windingDown = [&] {
        if (m_worker.Cancelled() && windDown == Clock::time_point::max()) {
            windDown = m_worker.CancelRequestedAt() + kWindDownAfterCancel;
            exchangesEnd.Limit(windDown);
        }
        return m_worker.Cancelled();
    };
    const auto pastWindDown = [&] { return windingDown() && Clock::now() >= windDown; };
    try {
        if (windingDown()) {
            // The stage ends its travel first, for as long as the stop allows. A motion query still out
            // then is cut, so that a slow device does not put off the ESC until the wind-down's end.
            const Clock::time_point travelEnd = m_worker.CancelRequestedAt() + kTravelWaitAfterCancel;
            exchangesEnd.Limit(travelEnd);
            for (;;) {
                if (Clock::now() >= travelEnd) {
                    stageStopped = true;
                    m_motorController.Stop();
                    break;
                }
                try {
                    if (!m_motorController.IsMoving())
                        break;
                } catch (const IScannerBase::Exception&) {
                    if (Clock::now() < travelEnd)
                        throw;  // failed by itself
                    continue;   // cut: the stage still travels
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            exchangesEnd.Limit(windDown);
        }
        m_state = ScannerMovingToPlace;
        if (!m_motorController.MoveToPlacePos(pastWindDown))
            return;
        while (!m_worker.Cancelled() && m_motorController.IsMoving()) {
        }
    } catch (const IScannerBase::Exception&) {
        // The bound came inside a text: whatever of the place move went out, the stage must not go on.
        if (stageStopped || !m_worker.Cancelled() || Clock::now() < windDown)
            throw;
        m_motorController.Stop();
    }
}
