#!/usr/bin/env python3
"""The scanner device's pixel channel: the lines of a scan, sent on TCP port 61215.

After "CCamera.start_transmit" with a line count the device expects one connection on port 61215
and sends exactly lines x 21888 bytes on it: lines of 7296 pixels, three 8-bit samples (R, G, B)
each, one line after the other, nothing else; then it closes its side. "CCamera.is_capturing"
answers 1 from the start until the last byte went out (or the transfer ended early), then 0.
A transfer of 0 lines sends nothing and expects no connection. A connection that comes while no
transfer is armed is closed at once; an armed transfer that gets no connection within
--pixel-accept-timeout seconds is given up.

The lines form a test chart. Line L, pixel x, samples R G B:
  x < 256   the line index as 32 bars of 8 pixels, most significant bit first: bar k is white
            (255 255 255) when bit 31-k of L is set, black (0 0 0) otherwise
  x >= 256  R = x mod 256, G = (x + L) mod 256, B = (x - 2 L) mod 256 (diagonal stripes)

Imported by sim/corvelle_device.py (PixelChannel), or run alone as a pixel endpoint that serves
--lines lines to every connection (the receiver's own tests).

Fault modes (--pixel-fault):
  none       as above
  short      sends the first half of the lines, then closes cleanly
  reset      sends the first half of the lines, then resets the connection (RST)
  noconnect  never listens on the port: a connection is refused
  slow       sends at --pixel-slow-rate lines per second
  silent     accepts, then sends nothing and keeps the connection open; no longer capturing
  stall      sends the first half of the lines, then nothing, the connection kept open; no longer
             capturing
  hold       as stall, but "CCamera.is_capturing" goes on answering 1 until the client closes
  noaccept   listens but never accepts (the kernel still completes the connection)
  header     sends 4 bytes ("CVL1") before the lines
  surplus    sends one line more than asked for
--pixel-line-rate paces every transfer (lines per second, 0: as fast as the socket takes them);
with --pixel-pace stage the device spreads each transfer over its stage's remaining travel.

Reports, one line each (the device logs them with the kind "pixels"; run alone, they are printed
after "pixels: "):
  listening HOST PORT FAULT | not listening HOST PORT noconnect
  armed LINES lines [over SECONDS s]
  accepted PEER
  sent LINES lines (BYTES bytes)
  client closed after BYTES bytes | short stream after BYTES bytes | reset after BYTES bytes
  holding the connection after BYTES bytes
  refused a connection without a transfer | no connection for the transfer
  open clients N   (sim/corvelle_device.py, right after each discovery datagram: the connections
                    whose client had not closed when the datagram was read)
"""

import argparse
import ipaddress
import select
import socket
import struct
import sys
import threading
import time

PORT = 61215
LINE_PIXELS = 7296
LINE_BYTES = LINE_PIXELS * 3
INDEX_BAR_PIXELS = 8
INDEX_PIXELS = 32 * INDEX_BAR_PIXELS
FAULTS = ("none", "short", "reset", "noconnect", "slow", "silent", "stall", "hold", "noaccept", "header", "surplus")
HEADER = b"CVL1"
# How long a held connection is kept at most when the client never closes it.
HOLD_SECONDS = 120.0

_WHITE_BAR = b"\xff" * (INDEX_BAR_PIXELS * 3)
_BLACK_BAR = b"\x00" * (INDEX_BAR_PIXELS * 3)
_ADD = [bytes((v + k) & 0xFF for v in range(256)) for k in range(256)]
_BASE = bytes(x & 0xFF for x in range(INDEX_PIXELS, LINE_PIXELS))
_BODIES = {}


def _body(line):
    """The part right of the index bars; it repeats every 256 lines."""
    key = line & 0xFF
    body = _BODIES.get(key)
    if body is None:
        buffer = bytearray(LINE_BYTES - INDEX_PIXELS * 3)
        buffer[0::3] = _BASE
        buffer[1::3] = _BASE.translate(_ADD[key])
        buffer[2::3] = _BASE.translate(_ADD[(-2 * key) & 0xFF])
        body = _BODIES[key] = bytes(buffer)
    return body


def chart_line(line):
    """The 21888 bytes of chart line `line`."""
    bars = b"".join(_WHITE_BAR if (line >> (31 - k)) & 1 else _BLACK_BAR for k in range(32))
    return bars + _body(line)


def chart_lines(first, count):
    return b"".join(chart_line(line) for line in range(first, first + count))


class PixelChannel:
    """The device's pixel port. Thread-safe: the XML-RPC handlers arm it and ask it, its own
    threads accept and send."""

    def __init__(self, host, port=PORT, fault="none", line_rate=0.0, slow_rate=500.0, accept_timeout=10.0,
                 log=print, serve_lines=None, travel_time=None):
        if fault not in FAULTS:
            raise ValueError("unknown pixel fault " + fault)
        self.host = host
        self.port = port
        self.fault = fault
        self.line_rate = slow_rate if fault == "slow" else line_rate
        self.accept_timeout = accept_timeout
        self.log = log
        self.serve_lines = serve_lines  # alone: every connection gets this many lines
        self.travel_time = travel_time  # pacing to the stage: seconds its travel still takes
        self._lock = threading.Lock()
        self._pending = None    # (lines, duration, generation) of the armed transfer
        self._sending = 0       # transfers whose bytes are still going out
        self._generation = 0
        self._listener = None
        self._clients = set()   # connections being served

    # -- the device's side ------------------------------------------------------------------------
    def listen(self):
        if self.fault == "noconnect":
            self.log(f"not listening {self.host} {self.port} noconnect")
            return
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((self.host, self.port))
        listener.listen(8)
        self._listener = listener
        self.log(f"listening {self.host} {self.port} {self.fault}")
        if self.fault != "noaccept":
            threading.Thread(target=self._accept_loop, daemon=True).start()

    def start(self, lines, second=8):
        """"CCamera.start_transmit": the next connection gets `lines` lines, spread over the stage's
        remaining travel when the channel is paced to it (else at the channel's own rate)."""
        lines = max(0, int(lines))
        duration = self.travel_time() if self.travel_time else None
        with self._lock:
            self._generation += 1
            generation = self._generation
            self._pending = (lines, duration, generation) if lines > 0 else None
        self.log(f"armed {lines} lines" + (f" over {duration:.3f} s" if duration else ""))
        if lines > 0:
            threading.Thread(target=self._expire, args=(generation,), daemon=True).start()

    def open_clients(self):
        """How many served connections still have their client: a close that has arrived counts
        as closed at once, whatever the sending thread has noticed of it yet."""
        with self._lock:
            clients = list(self._clients)

        def gone(conn):
            try:
                return _peer_closed(conn, 0)
            except (OSError, ValueError):  # closed by its sending thread meanwhile
                return True
        return sum(1 for conn in clients if not gone(conn))

    def is_capturing(self):
        """"CCamera.is_capturing": true from the start until the last byte went out or the
        transfer ended early."""
        with self._lock:
            return self._pending is not None or self._sending > 0

    # -- inside -----------------------------------------------------------------------------------
    def _expire(self, generation):
        time.sleep(self.accept_timeout)
        with self._lock:
            if self._pending is None or self._pending[2] != generation:
                return
            self._pending = None
        self.log("no connection for the transfer")

    def _accept_loop(self):
        while True:
            try:
                conn, peer = self._listener.accept()
            except OSError:
                return
            self.log(f"accepted {peer[0]}:{peer[1]}")
            with self._lock:
                job = self._pending
                if self.serve_lines is not None:
                    job = (self.serve_lines, None, 0)
                self._pending = None
                if job is not None:
                    self._sending += 1
            if job is None:
                self.log("refused a connection without a transfer")
                conn.close()
                continue
            threading.Thread(target=self._serve, args=(conn, job[0], job[1]), daemon=True).start()

    def _serve(self, conn, lines, duration):
        with self._lock:
            self._clients.add(conn)
        finished = [False]

        def finish():
            """The transfer is over as far as "CCamera.is_capturing" tells (once)."""
            if not finished[0]:
                finished[0] = True
                with self._lock:
                    self._sending -= 1
        try:
            self._send(conn, lines, duration, finish)
        finally:
            finish()
            with self._lock:
                self._clients.discard(conn)
            conn.close()

    def _hold(self, conn, sent_bytes, finish):
        """Keeps the connection open and silent until the client closes it."""
        if self.fault != "hold":
            finish()
        self.log(f"holding the connection after {sent_bytes} bytes")
        end = time.monotonic() + HOLD_SECONDS
        while time.monotonic() < end:
            if _peer_closed(conn, 0.2):
                self.log(f"client closed after {sent_bytes} bytes")
                return

    def _send(self, conn, lines, duration, finish):
        if self.fault in ("short", "reset", "stall", "hold"):
            to_send = lines // 2
        elif self.fault == "silent":
            to_send = 0
        elif self.fault == "surplus":
            to_send = lines + 1
        else:
            to_send = lines
        rate = lines / duration if duration else self.line_rate
        batch = 64
        if rate:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            batch = max(1, min(64, int(rate / 100)))  # about 100 sends a second
        begin = time.monotonic()
        sent_lines = 0
        try:
            if self.fault == "header":
                conn.sendall(HEADER)
            while sent_lines < to_send:
                count = min(batch, to_send - sent_lines)
                conn.sendall(chart_lines(sent_lines, count))
                sent_lines += count
                if rate and sent_lines < to_send:
                    wait = begin + sent_lines / rate - time.monotonic()
                    if wait > 0 and _peer_closed(conn, wait):
                        self.log(f"client closed after {sent_lines * LINE_BYTES} bytes")
                        return sent_lines
        except OSError:
            self.log(f"client closed after {sent_lines * LINE_BYTES} bytes")
            return sent_lines
        sent_bytes = sent_lines * LINE_BYTES + (len(HEADER) if self.fault == "header" else 0)
        if self.fault in ("silent", "stall", "hold"):
            self._hold(conn, sent_bytes, finish)
            return sent_lines
        if self.fault == "short":
            self.log(f"short stream after {sent_bytes} bytes")
            conn.shutdown(socket.SHUT_WR)
            return sent_lines
        if self.fault == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.log(f"reset after {sent_bytes} bytes")
            return sent_lines
        self.log(f"sent {sent_lines} lines ({sent_bytes} bytes)")
        try:
            conn.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        return sent_lines


def _peer_closed(conn, seconds):
    """Waits up to `seconds`; true when the client closed or reset meanwhile."""
    readable, _, _ = select.select([conn], [], [], seconds)
    if not readable:
        return False
    try:
        return conn.recv(4096, socket.MSG_PEEK) == b""
    except OSError:
        return True


def add_arguments(parser):
    """The pixel channel's options, shared with sim/corvelle_device.py."""
    parser.add_argument("--pixel-port", type=int, default=PORT, help="TCP port of the pixel channel (61215)")
    parser.add_argument("--pixel-fault", choices=FAULTS, default="none", help="fault mode of the pixel channel")
    parser.add_argument("--pixel-line-rate", type=float, default=0.0,
                        help="lines per second of every transfer (0: as fast as possible)")
    parser.add_argument("--pixel-slow-rate", type=float, default=500.0, help="lines per second for 'slow'")
    parser.add_argument("--pixel-pace", choices=("rate", "stage"), default="rate",
                        help="'stage': spread each transfer over the stage's remaining travel")
    parser.add_argument("--pixel-accept-timeout", type=float, default=10.0,
                        help="seconds an armed transfer waits for its connection")


def from_arguments(args, host, log=print, serve_lines=None, travel_time=None):
    """The channel that the options describe; travel_time is used when --pixel-pace is 'stage'."""
    return PixelChannel(host, args.pixel_port, args.pixel_fault, args.pixel_line_rate, args.pixel_slow_rate,
                        args.pixel_accept_timeout, log, serve_lines,
                        travel_time if getattr(args, "pixel_pace", "rate") == "stage" else None)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", required=True, help="address to listen on, e.g. 127.0.12.1")
    parser.add_argument("--lines", type=int, required=True, help="lines sent to every connection")
    add_arguments(parser)
    args = parser.parse_args()
    try:
        if not ipaddress.ip_address(args.host).is_loopback:
            parser.error("alone, only loopback addresses (127.0.0.0/8) are served")
    except ValueError:
        parser.error("--host takes a numeric loopback address")

    def log(text):
        print("pixels: " + text, flush=True)

    def stop(*_):
        raise SystemExit(0)

    import signal
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        import ctypes
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass

    channel = from_arguments(args, args.host, log, serve_lines=args.lines)
    channel.listen()
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    sys.exit(main())
