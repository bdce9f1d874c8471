// Every time limit of the Corvelle plug-in, and how they add up to the bound of a stop.
#pragma once

#include <algorithm>
#include <chrono>

namespace corvelle {

// StopScan, deleting the scanner, Open during a scan and the settings dialog's STOP return within
// this, whatever the device does (silent, slow, trickling, interim answers only). The limits below
// that a stop waits for are chosen so that they fit inside it; the static_asserts at the end say how.
constexpr std::chrono::milliseconds kStopBound{5000};

// --- The device's XML-RPC server (camera service and stage relay)

// The connect of one call to the device: part of the call's own deadline.
constexpr std::chrono::milliseconds kDeviceConnectTimeout{1000};
// All of one call to the device: connect, request, interim answers, response header and body. It
// answers at once on the local network; one that stops answering, or trickles its answers, must not
// hold a stop for more than a few seconds: a stop waits for at most the call in progress and one
// more. The whole call still outlasts the stage controller's own 1.5 s answer time. Open's lookup of
// the device's address gets as long.
constexpr std::chrono::milliseconds kDeviceCallTimeout{2000};

// The shortest time between two motion queries ("PR MV") through the relay. Without it a wait on the
// stage would put thousands of calls a second on the device, and as many connections on one that
// closes after every answer; a stage that stopped is still seen within this and one call.
constexpr std::chrono::milliseconds kMotionPollInterval{5};

// --- Discovery

// One attempt of the discovery on one interface: the request out, the reply awaited.
constexpr std::chrono::milliseconds kDiscoveryAttemptTimeout{1000};

// --- The pixel channel
// (Its connect and the receiver's look at the stop are the camera endpoints' stream's own:
// kEndpointConnectTimeout and kStopCheckSlice in StoppableTcpStream.h.)

// How long the device may be silent: before the first byte of a connection, and once it has no more
// lines to send (it no longer captures, or its stage has ended the travel) while bytes are missing.
constexpr std::chrono::milliseconds kPixelSilence{3000};
// How long the receiver waits for the device's close after the last expected byte.
constexpr std::chrono::milliseconds kPixelCloseWait{500};

// --- A stop during a scan, each counted from the moment the stop was asked for

// After a stop during the acquisition the stage may end its travel until this; then a motion query
// still out is cut and ESC goes out, at most one device call long.
constexpr std::chrono::milliseconds kTravelWaitAfterCancel{1500};
// The place move's texts go out only until this, each exchange ending by then at the latest, so that
// one more call (an ESC, at most kDeviceCallTimeout) still fits inside the stop's bound.
constexpr std::chrono::milliseconds kWindDownAfterCancel{2500};
// A scan that fails after a stop (a call in progress failed at its deadline, or a text of the wind
// down was cut at its end) sends its ESC at once and waits for the answer until this at most, or for
// kFailureStopLeast when it fails later than kFailureStopAfterCancel - kFailureStopLeast.
constexpr std::chrono::milliseconds kFailureStopAfterCancel{3000};
constexpr std::chrono::milliseconds kFailureStopLeast{500};

// A call's connect is part of the call.
static_assert(kDeviceConnectTimeout <= kDeviceCallTimeout, "the connect is part of the call's deadline");
// The dialog's STOP: the call in progress, then its own ESC.
static_assert(2 * kDeviceCallTimeout <= kStopBound, "the call in progress and the STOP's ESC fit the stop's bound");
// The stage ends its travel before the place move's wind-down begins.
static_assert(kTravelWaitAfterCancel < kWindDownAfterCancel, "the travel wait ends before the wind-down");
// The ESC at the end of the travel wait, and the one past the wind-down, are calls of their own that
// no exchange deadline cuts.
static_assert(kTravelWaitAfterCancel + kDeviceCallTimeout <= kStopBound,
              "the ESC after the travel wait fits the stop's bound");
static_assert(kWindDownAfterCancel + kDeviceCallTimeout <= kStopBound,
              "the ESC after the wind-down fits the stop's bound");
// A failed scan's ESC: the failure comes at the latest when the call in progress at the stop ends, or
// when the wind-down's last text is cut; its answer is awaited until the later of
// kFailureStopAfterCancel and the failure plus kFailureStopLeast.
static_assert(kFailureStopAfterCancel <= kStopBound, "a failed scan's ESC fits the stop's bound");
static_assert(std::max(kDeviceCallTimeout, kWindDownAfterCancel) + kFailureStopLeast <= kStopBound,
              "a failed scan's ESC, awaited for its least time, fits the stop's bound");

}  // namespace corvelle
