// The scan image of Corvelle's camera and its receiver on the device's pixel channel (TCP port 61215).
#include "ImageTransfer.h"

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <new>

#include "IScanner01.h"
#include "LargeBuffer.h"
#include "StoppableTcpStream.h"

namespace corvelle {

static const char* const kSource = "ImageTransfer";

namespace {
using Clock = std::chrono::steady_clock;

// Large reads keep the receiver's share of a transfer small.
const std::size_t kChunkSize = 4u << 20;

}  // namespace

std::shared_ptr<image_t> CreateScanImage(int lines, double xResolution, double yResolution)
{
    if (lines < 0)
        ThrowScannerError("image of " + std::to_string(lines) + " lines is not possible", kSource, __LINE__);
    raster_descriptor_t descriptor(libutil::vector2t_t<int>{kImageWidth, lines}, 3);
    descriptor.xResolution = xResolution;
    descriptor.yResolution = yResolution;
    descriptor.sampleFormat = 4;  // 8-bit samples
    try {
        return std::shared_ptr<image_t>(new image_t(descriptor));
    } catch (const std::bad_alloc&) {
        ThrowScannerError("not enough memory for an image of " + std::to_string(lines) + " lines (" +
                              std::to_string(kLineBytes * static_cast<std::size_t>(lines)) + " bytes)",
                          kSource, __LINE__);
    }
}

ImageTransfer::ImageTransfer()
    : m_stop(false), m_state(Idle), m_received(0), m_senderDoneAt(0)
{
}

ImageTransfer::~ImageTransfer()
{
    Cancel();
}

void ImageTransfer::Start(const std::string& host, std::shared_ptr<image_t> image)
{
    MutexLock lock(m_threadMutex);
    StopThread();
    m_received = 0;
    m_stop = false;
    m_senderDoneAt = 0;
    {
        MutexLock reasonLock(m_reasonMutex);
        m_reason.clear();
    }
    const raster_descriptor_t& descriptor = image->get_descriptor();
    // The device sends whole lines of its own width: an image of another geometry would take them
    // at the wrong places, or beyond its end.
    if (descriptor.width != kImageWidth || get_sl_size(descriptor) / 8 != kLineBytes)
        ThrowScannerError("the image does not have the pixel channel's lines", kSource, __LINE__);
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
        MutexLock lock(m_reasonMutex);
        ThrowScannerError("image transfer failed: " + m_reason, kSource, __LINE__);
    }
    return state == Running;
}

void ImageTransfer::SenderDone()
{
    // The first report counts: the silence is measured from it (or from the last byte after it).
    Clock::rep none = 0;
    m_senderDoneAt.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
}

void ImageTransfer::Cancel()
{
    MutexLock lock(m_threadMutex);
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
    if (m_unclearedImage) {
        const raster_descriptor_t& descriptor = m_unclearedImage->get_descriptor();
        const std::size_t total = kLineBytes * static_cast<std::size_t>(descriptor.height);
        LargeBuffer::ClearRange(descriptor.data + m_unclearedFrom, total - m_unclearedFrom);
        m_unclearedImage.reset();
    }
}

void ImageTransfer::Receive(std::string host, std::shared_ptr<image_t> image)
{
    const raster_descriptor_t& descriptor = image->get_descriptor();
    const std::size_t total = kLineBytes * static_cast<std::size_t>(descriptor.height);
    unsigned char* const data = descriptor.data;
    std::size_t done = 0;
    std::string reason;
    End end;
    try {
        end = ReceiveInto(host, data, total, done, reason);
    } catch (const boost::system::system_error& error) {
        reason = error.code().message() + " after " + std::to_string(done) + " of " + std::to_string(total) + " bytes";
        end = End::Failed;
    } catch (const std::exception& error) {
        reason = error.what();
        end = End::Failed;
    }
    // The image's pages may hold an earlier image (the host library reuses them): what did not arrive
    // is cleared before anyone can see the transfer end; after a stop request by the one who stopped
    // it, once it has joined the receiver (the scan sees to its stage first). Nothing is cleared up
    // front, which would cost a pass over the whole image before the first byte lands; and the
    // clearing gives the pages back rather than writing them, so that a transfer cut short early costs
    // neither the memory nor the time of the image it did not receive.
    if (end == End::Stopped && done < total) {
        m_unclearedImage = image;
        m_unclearedFrom = done;
    } else if (end != End::Complete && done < total) {
        LargeBuffer::ClearRange(data + done, total - done);
    }
    if (end == End::Failed) {
        {
            MutexLock lock(m_reasonMutex);
            m_reason = reason;
        }
        m_state = Failed;
    } else if (end == End::Complete) {
        m_state = Complete;
    }
}

ImageTransfer::End ImageTransfer::ReceiveInto(const std::string& host, unsigned char* data, std::size_t total,
                                              std::size_t& done, std::string& reason)
{
    // Besides the stop request, what ends a wait is the device's silence: none of the first byte
    // within kPixelSilence of the connection, or none for kPixelSilence once the device has no more
    // lines to send. The stream asks between its reads and every 20 ms while it waits, on this thread.
    bool connected = false;
    bool awaitingClose = false;
    bool silent = false;
    Clock::time_point connectedAt, lastByteAt, closeDeadline;
    StoppableTcpStream stream([&] {
        if (m_stop)
            return true;
        if (!connected)
            return false;
        const Clock::time_point now = Clock::now();
        if (awaitingClose)
            return now >= closeDeadline;
        const Clock::rep senderDone = m_senderDoneAt;
        if (done == 0 && now - connectedAt >= kPixelSilence)
            silent = true;
        else if (senderDone != 0 &&
                 now - std::max(lastByteAt, Clock::time_point(Clock::duration(senderDone))) >= kPixelSilence)
            silent = true;
        return silent;
    });
    try {
        if (!stream.Connect(host, kPixelService, StoppableTcpStream::Family::IPv4, kEndpointConnectTimeout))
            return End::Stopped;
    } catch (const boost::system::system_error& error) {
        reason = "cannot connect to " + host + " port " + kPixelService + ": " + error.code().message();
        return End::Failed;
    }
    connected = true;
    connectedAt = lastByteAt = Clock::now();
    const std::string silence = std::to_string(kPixelSilence.count() / 1000) + " s";
    while (done < total) {
        std::size_t received = 0;
        if (!stream.ReceiveSome(data + done, std::min(total - done, kChunkSize), received)) {
            if (!silent)
                return End::Stopped;
            reason = done == 0 ? "the device sent nothing within " + silence + " of the connection"
                               : "the device sent nothing for " + silence + " after " + std::to_string(done) +
                                     " of " + std::to_string(total) + " bytes";
            return End::Failed;
        }
        if (received == 0) {
            reason = "the device ended the stream after " + std::to_string(done) + " of " + std::to_string(total) +
                     " bytes";
            return End::Failed;
        }
        done += received;
        m_received = done;
        lastByteAt = Clock::now();
    }

    // The device closes its side after the last line: a byte more means the stream was not the image
    // it announced (a header before the lines, lines beyond the count), however well the count fits.
    awaitingClose = true;
    closeDeadline = Clock::now() + kPixelCloseWait;
    unsigned char surplus[64];
    std::size_t received = 0;
    try {
        if (!stream.ReceiveSome(surplus, sizeof surplus, received))
            return m_stop ? End::Stopped : End::Complete;  // not closed in time, but nothing more came
    } catch (const boost::system::system_error&) {
        return End::Complete;  // a reset after the last byte takes nothing from the image
    }
    if (received == 0)
        return End::Complete;
    reason = "the device sent more than " + std::to_string(total) + " bytes";
    return End::Failed;
}

}  // namespace corvelle
