// The serial stepper controller: its record's store, its snapshot of the record, and the serial channel
// that the shared motion code talks to.
#include "MotorController.h"

#include "ControllerFailures.h"
#include "MovingReply.h"
#include "StageSettingsCheck.h"
#include "WaitWithProgress.h"

namespace {

const std::size_t kReplyLimit = 4096;

}  // namespace

CMotorController::CMotorController(IConfiguration& ownerStore)
    : MotorMotion(static_cast<MotorChannel&>(*this), &::WaitWithProgress),
      m_ioMutex(RecordMutex()),
      m_ownerStore(ownerStore),
      m_ioService(),
      m_serialPort(m_ioService),
      m_readTimer(m_ioService),
      m_readFailed(false),
      m_readPending(false),
      m_readHardError(false),
      m_echoPosition(std::string::npos),
      m_readBuffer(nullptr),
      m_readDeadline(boost::posix_time::microseconds(1500000)),
      m_replyLimit(kReplyLimit),
      m_applyLineSettings(&ApplyMForceLineSettings)
{
}

CMotorController::~CMotorController()
{
    // Save does nothing while the last Load failed, so a half-read record never replaces the file.
    SaveIgnoringFailures([this] { Save(m_ownerStore); });
    CleanUp();
}

void CMotorController::Initialize()
{
    ConvertSystemErrors([this] {
        Load(m_ownerStore);
        // Values that no settings dialog gives, or that the controller cannot take, go nowhere.
        CheckStageSettings(Snapshot());
        Configure();
    });
}

MotionSettings CMotorController::TakeMotionSettings()
{
    RecursiveMutexLock lock(m_ioMutex);
    UpdateDerived();
    return MotionSettingsOf(*this, GetComPortNumber());
}

void CMotorController::BeginConfiguration(const MotionSettings& settings)
{
    OpenPortIfNeeded(settings.portNumber);
    Execute("em 0", true);
}

void CMotorController::SendText(const std::string& text)
{
    Execute(text, false);
}

bool CMotorController::AskMoving()
{
    return ParseMovingReply(Execute("PR MV", false));
}

void CMotorController::SendStop()
{
    Execute(std::string(1, '\x1b'), true);
}

bool ParseMovingReply(const std::string& reply)
{
    return ParseMotionAnswer(reply, '\n', '\r', MotionPiece::Second);
}
