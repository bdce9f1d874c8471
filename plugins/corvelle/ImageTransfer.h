// The scan image of Corvelle's camera and the receiver that fills it from the device's pixel channel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "CorvelleLimits.h"
#include "Locking.h"
#include "lattice/raster.h"

namespace corvelle {

// The pixel channel: after "CCamera.start_transmit" the device sends lines x kLineBytes bytes on this
// TCP port of its own address, 8-bit RGB, kImageWidth pixels a line, lines one after the other, then
// closes its side.
const char* const kPixelService = "61215";
const int kImageWidth = 7296;
const std::size_t kLineBytes = 7296 * 3;

// A new image of `lines` lines of the pixel channel's format with the two resolutions (dpi), its
// pixels not cleared. Throws IScannerBase::Exception when lines is negative or the
// memory cannot be had.
std::shared_ptr<image_t> CreateScanImage(int lines, double xResolution, double yResolution);

// Reads one transfer into an image on a thread of its own: connects to the device's pixel port,
// reads exactly the image's bytes and then waits briefly for the device's close. At most one
// transfer at a time; a new Start ends the previous one. However a transfer ends other than
// complete (failed, cancelled, replaced), the image's bytes that did not arrive are zero before the
// end shows (Receiving, Cancel), so the image never holds an earlier image's pixels.
//
// Threads: any thread may call every operation (the camera's user is the scanner's worker, its
// destruction may come from a host thread); internally locked. Every wait of the receiver looks at
// the stop request within 20 ms (kStopCheckSlice), so Cancel and the destructor return promptly
// whatever the device does.
class ImageTransfer {
public:
    ImageTransfer();
    ~ImageTransfer();
    ImageTransfer(const ImageTransfer&) = delete;
    ImageTransfer& operator=(const ImageTransfer&) = delete;

    // Ends a previous transfer, then starts receiving image's bytes from host. An image of no lines
    // is complete at once and nothing connects.
    void Start(const std::string& host, std::shared_ptr<image_t> image);
    // True while the receiver works. Once it failed, throws IScannerBase::Exception
    // "image transfer failed: <reason>" (the short stream, the reset, the refused connection, a
    // silent device, bytes beyond the image).
    bool Receiving();
    // The device has no more lines to send for this transfer: it said it no longer captures, or its
    // stage has ended the travel. From now on kPixelSilence without a byte fails the transfer.
    void SenderDone();
    // Stops the receiver and waits for it; the image keeps what arrived, the rest is zero. Nothing is
    // reported after.
    void Cancel();
    // Asks the receiver to stop, without waiting: it takes no byte more, and the Cancel (or Start)
    // that follows clears what did not arrive. So a stop can see to the stage first while nothing
    // more lands in the image.
    void RequestStop() { m_stop = true; }
    // Bytes received by the current or last transfer.
    std::size_t Received() const { return m_received; }

private:
    enum State { Idle, Running, Complete, Failed };
    enum class End { Complete, Stopped, Failed };

    void Receive(std::string host, std::shared_ptr<image_t> image);
    // The receive proper, counting the bytes that arrived in `done`; `reason` tells why it failed.
    End ReceiveInto(const std::string& host, unsigned char* data, std::size_t total, std::size_t& done,
                    std::string& reason);
    // Joins the receiver thread and clears what a stopped transfer left.
    void StopThread() REQUIRES(m_threadMutex);

    Mutex m_threadMutex;  // also serialises Start and Cancel
    std::thread m_thread GUARDED_BY(m_threadMutex);
    std::atomic<bool> m_stop;
    std::atomic<int> m_state;
    std::atomic<std::size_t> m_received;
    // When SenderDone came (steady clock ticks), 0 before.
    std::atomic<std::chrono::steady_clock::rep> m_senderDoneAt;
    Mutex m_reasonMutex;
    std::string m_reason GUARDED_BY(m_reasonMutex);
    // A stopped transfer's image and the offset from which it is still to be cleared: written by the
    // receiver as its last act, cleared by StopThread after the join.
    std::shared_ptr<image_t> m_unclearedImage;
    std::size_t m_unclearedFrom = 0;
};

}  // namespace corvelle
