// The scan image of Corvelle's camera and its receiver on the device's pixel channel (TCP port 61215).
#include "ImageTransfer.h"

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <new>

#include "IScanner01.h"
#include "StoppableTcpStream.h"

namespace corvelle {

static const char* const kSource = "ImageTransfer";

namespace {
// A device on the local network answers at once; one that does not must fail the scan rather than
// keep it waiting.
const std::chrono::milliseconds kDefaultConnectTimeout(3000);
// Large reads keep the receiver's share of a transfer small.
const std::size_t kChunkSize = 4u << 20;

[[noreturn]] void ThrowError(const std::string& text, int line)
{
    throw IScannerBase::Exception(ErrorText(text, kSource, line).c_str());
}
}  // namespace

std::shared_ptr<image_t> CreateScanImage(int lines, double xResolution, double yResolution)
{
    if (lines < 0)
        ThrowError("image of " + std::to_string(lines) + " lines is not possible", __LINE__);
    raster_descriptor_t descriptor(libutil::vector2t_t<int>{kImageWidth, lines}, 3);
    descriptor.xResolution = xResolution;
    descriptor.yResolution = yResolution;
    descriptor.sampleFormat = 4;  // 8-bit samples
    try {
        return std::shared_ptr<image_t>(new image_t(descriptor));
    } catch (const std::bad_alloc&) {
        ThrowError("not enough memory for an image of " + std::to_string(lines) + " lines (" +
                       std::to_string(kLineBytes * static_cast<std::size_t>(lines)) + " bytes)",
                   __LINE__);
    }
}

ImageTransfer::ImageTransfer()
    : m_stop(false), m_state(Idle), m_received(0), m_connectTimeout(kDefaultConnectTimeout)
{
}

ImageTransfer::~ImageTransfer()
{
    Cancel();
}

void ImageTransfer::Start(const std::string& host, std::shared_ptr<image_t> image)
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    StopThread();
    m_received = 0;
    m_stop = false;
    {
        std::lock_guard<std::mutex> reasonLock(m_reasonMutex);
        m_reason.clear();
    }
    const raster_descriptor_t& descriptor = image->get_descriptor();
    // The device sends whole lines of its own width: an image of another geometry would take them
    // at the wrong places, or beyond its end.
    if (descriptor.width != kImageWidth || get_sl_size(descriptor) / 8 != kLineBytes)
        ThrowError("the image does not have the pixel channel's lines", __LINE__);
    if (descriptor.height <= 0) {
        m_state = Complete;
        return;
    }
    m_state = Running;
    try {
        m_thread = std::thread(&ImageTransfer::Receive, this, host, std::move(image));
    } catch (...) {
        m_state = Idle;
        throw;
    }
}

bool ImageTransfer::Receiving()
{
    const int state = m_state;
    if (state == Failed) {
        std::lock_guard<std::mutex> lock(m_reasonMutex);
        ThrowError("image transfer failed: " + m_reason, __LINE__);
    }
    return state == Running;
}

void ImageTransfer::Cancel()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    StopThread();
    // A stopped transfer is neither running nor failed: the scan that stopped it asks no more.
    if (m_state != Complete)
        m_state = Idle;
}

void ImageTransfer::StopThread()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();  // bounded: every wait of the receiver looks at m_stop
}

void ImageTransfer::Fail(const std::string& reason)
{
    {
        std::lock_guard<std::mutex> lock(m_reasonMutex);
        m_reason = reason;
    }
    m_state = Failed;
}

void ImageTransfer::Receive(std::string host, std::shared_ptr<image_t> image)
{
    const raster_descriptor_t& descriptor = image->get_descriptor();
    const std::size_t total = kLineBytes * static_cast<std::size_t>(descriptor.height);
    unsigned char* const data = descriptor.data;
    std::size_t done = 0;
    try {
        StoppableTcpStream stream([this] { return m_stop.load(); });
        try {
            if (!stream.Connect(host, kPixelService, StoppableTcpStream::Family::IPv4, m_connectTimeout))
                return;
        } catch (const boost::system::system_error& error) {
            Fail("cannot connect to " + host + " port " + kPixelService + ": " + error.code().message());
            return;
        }
        while (done < total) {
            std::size_t received = 0;
            if (!stream.ReceiveSome(data + done, std::min(total - done, kChunkSize), received))
                return;
            if (received == 0) {
                Fail("the device ended the stream after " + std::to_string(done) + " of " + std::to_string(total) +
                     " bytes");
                return;
            }
            done += received;
            m_received = done;
        }
    } catch (const boost::system::system_error& error) {
        Fail(error.code().message() + " after " + std::to_string(done) + " of " + std::to_string(total) + " bytes");
        return;
    } catch (const std::exception& error) {
        Fail(error.what());
        return;
    }
    m_state = Complete;
}

}  // namespace corvelle
