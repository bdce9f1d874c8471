#!/usr/bin/env python3
"""Simulated Corvelle scanner device: discovery responder, camera service and stage relay.

The device answers the discovery broadcast on UDP port 63344 and serves XML-RPC (Python's stock
xmlrpc.server, which answers HTTP/1.0 and closes the connection after every call; with --keep-alive
it answers HTTP/1.1 and keeps the connection for the client's next call when the client asks for
keep-alive) on TCP port 61214, path /RPC2, with the methods

  CCamera.open_device()            ""  (the camera is ready)
  CCamera.is_capturing()           Int 1 while a capture runs, else 0
  CCamera.start_transmit(lines, n) ""  (starts a capture of `lines` lines)
  mc.command(text)                 the stage controller's answer to one controller text, from
                                   sim/motor_sim.py's model: answer lines ended by CR LF, then the
                                   prompt (">", or "?" for a text it does not know); "PR MV" gives
                                   "1" or "0", CR LF, ">"; ESC stops the stage

A discovery request is the 8-byte magic (the value of DiscoveryMagic in
plugins/corvelle/discovery.h, read at start); the device answers it with 72 bytes to the sender's
address, port 63345: the magic again and its address text, NUL-padded to 64 bytes. The text is
--address, or --address-for for one sender, or else the device's own address on the interface
the request arrived on.

The discovery responder binds 0.0.0.0 (a responder bound to 127.0.0.1 never sees the limited
broadcast 255.255.255.255), so run the device inside a private network namespace
(scripts/netns.sh) unless discovery is off (--no-discovery) and --bind names a loopback address.

Every datagram and every call received is logged (--log FILE, else standard output), one line
each: "<seconds> <kind> <details>". Kinds: "ready", "udp" (sender, arrival interface, size, hex
bytes), "reply" (what discovery sent), "connection" (an XML-RPC connection accepted, from whom),
"body" (a request's raw bytes, escaped like motor_sim.py's log: \\r, \\n, \\xHH, backslash
doubled), "call" (method and parameters as Python shows them), "relay" (an mc.command text,
escaped; ESC is \\x1b), "fault" (a fault mode that acted), "pixels" (the pixel channel's reports,
among them right after each "udp" line the pixel connections whose client had not closed when the
datagram was read).

Controller texts with control characters (the stage's Stop is ESC) arrive as character
references such as &#27;, which XML 1.0 forbids and the stock parser refuses; the device maps them
to private-use characters before parsing and back afterwards, so Stop arrives as ESC.
"""

import argparse
import os
import re
import select
import signal
import socket
import socketserver
import struct
import sys
import threading
import time
import xmlrpc.client
from xmlrpc.server import SimpleXMLRPCRequestHandler, SimpleXMLRPCServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corvelle_pixels  # noqa: E402  (the pixel channel on port 61215)
import motor_sim  # noqa: E402  (the stage model lives beside this file)
from loopback_peer import send_raw  # noqa: E402

DISCOVERY_PORT = 63344
REPLY_PORT = 63345
RPC_PORT = 61214
REPLY_SIZE = 72
TEXT_SIZE = 64
MAGIC_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "plugins", "corvelle", "discovery.h")

# A 64-byte host name (labels of at most 63 characters), for the reply without a NUL.
LONG_HOST_NAME = "verdane-desktop-scanner-device-0042.imaging-lab.kelmaris.example"
assert len(LONG_HOST_NAME) == TEXT_SIZE

# Fault modes of the discovery responder: name -> what the device does with a request.
DISCOVERY_FAULTS = {
    "silent": "never answer",
    "wrong-magic": "answer 72 bytes whose first 8 are not the magic",
    "short": "answer only the first 71 bytes of a valid reply",
    "oversized": "answer a valid reply followed by 8 more bytes (80 bytes)",
    "empty": "answer an empty address text (NUL at byte 8)",
    "no-nul": "answer 64 text bytes without NUL (a 64-character host name, or --address cut or padded)",
    "not-a-host": "answer the text '10.0.0.5:80/x?' (not an address or host name; --address sets another)",
    "late": "answer a valid reply after --late seconds (default 1.5: past the requester's deadline)",
}

# Fault modes of a method (--fault METHOD=MODE[:ARG]): name -> what the method answers.
METHOD_FAULTS = {
    "fault": "an XML-RPC fault whose fault string is ARG (default 'device fault')",
    "int": "the Int ARG (default 0)",
    "bool": "the Boolean ARG (1 or 0, default 1)",
    "string": "the String ARG (default empty); for open_device a non-empty text is the device's error",
    "double": "the Double ARG (default 0.5)",
    "busy": "the Int 1 for ever (is_capturing that never ends)",
    "http": "the HTTP status ARG (default 500) with no XML-RPC body",
    "hang": "no answer at all: the call stays open until the client gives up",
    "half": "the status line, the headers and half of a valid answer, then nothing until the client gives up",
    "cut": "the status line, the headers and a valid answer up to the end of its text, then the connection is closed",
    "drop": "the connection is closed without an answer",
    "slow": "the sound answer, after ARG seconds (default 1.8)",
    "trickle": "the status line and headers of the sound answer at once, then its body one byte every ARG "
               "seconds (default 0.5)",
    "interim": "an interim answer '100 Continue' every ARG seconds (default 1), never a final one",
}

# The modes that replace the method's result; the others act on the HTTP exchange around it.
RESULT_FAULTS = ("fault", "int", "bool", "string", "double", "busy")

METHODS = ("CCamera.open_device", "CCamera.is_capturing", "CCamera.start_transmit", "mc.command")

# Control characters that XML 1.0 forbids even as references, and the private-use block they are
# carried in while the stock parser reads the request (a caller's own U+E000..U+E01F would come out
# as control characters too; no caller of this device sends them).
FORBIDDEN_CONTROLS = [c for c in range(0x20) if c not in (0x09, 0x0A, 0x0D)]
CARRIER_BASE = 0xE000
REFERENCE = re.compile(rb"&#(?:([0-9]+)|[xX]([0-9A-Fa-f]+));")


def read_magic(path):
    with open(path, encoding="utf-8") as f:
        match = re.search(r"DiscoveryMagic\s*=\s*(0x[0-9A-Fa-f]+)", f.read())
    if not match:
        raise SystemExit("corvelle_device: no DiscoveryMagic in %s" % path)
    return int(match.group(1), 16)


def map_forbidden_references(data):
    """Rewrites references to forbidden control characters as references to their carriers."""
    def carry(match):
        code = int(match.group(1)) if match.group(1) else int(match.group(2), 16)
        if code in FORBIDDEN_CONTROLS:
            return b"&#%d;" % (CARRIER_BASE + code)
        return match.group(0)
    return REFERENCE.sub(carry, data)


def restore_controls(value):
    """The inverse of map_forbidden_references, applied to parsed parameters."""
    if isinstance(value, str):
        return "".join(chr(ord(c) - CARRIER_BASE) if CARRIER_BASE <= ord(c) < CARRIER_BASE + 0x20 else c
                       for c in value)
    if isinstance(value, (list, tuple)):
        return type(value)(restore_controls(v) for v in value)
    if isinstance(value, dict):
        return {k: restore_controls(v) for k, v in value.items()}
    return value


class Log:
    """One line per event, time-stamped from the start; any thread."""

    def __init__(self, path):
        self.started = time.monotonic()
        self.file = open(path, "a", buffering=1) if path else sys.stdout
        self.lock = threading.Lock()

    def write(self, kind, details=""):
        with self.lock:
            self.file.write("%.6f %s %s\n" % (time.monotonic() - self.started, kind, details))
            self.file.flush()


class TimedTransfer:
    """A capture that lasts as long as its lines take at the line rate. A pixel channel replaces
    this object (Device.transfer) with one that really sends the lines."""

    def __init__(self, line_rate):
        self.line_rate = line_rate
        self.end = 0.0
        self.lock = threading.Lock()

    def start(self, lines, second):
        with self.lock:
            self.end = time.monotonic() + (max(0, lines) / self.line_rate if self.line_rate > 0 else 0.0)

    def is_capturing(self):
        with self.lock:
            return time.monotonic() < self.end


class Device:
    """The XML-RPC methods, all in one place. Fault modes are applied around them by the server;
    the handlers themselves only do what a sound device does. Any server thread."""

    def __init__(self, args, log):
        self.log = log
        self.controller = motor_sim.Controller(args.time_scale, args.home_time)
        self.controller_lock = threading.Lock()
        self.pace = args.pace
        self.transfer = TimedTransfer(args.line_rate)
        self.opened = False

    def open_device(self):
        self.opened = True
        return ""

    def is_capturing(self):
        return 1 if self.transfer.is_capturing() else 0

    def start_transmit(self, lines, second):
        self.transfer.start(int(lines), int(second))
        return ""

    def mc_command(self, text):
        raw = text.encode("utf-8")
        self.log.write("relay", motor_sim.escape_line(raw))
        with self.controller_lock:
            reply = self.controller.reply(raw, time.monotonic())
            if self.pace:
                # The text with CR LF out, the echo with CR LF and the answer back.
                time.sleep((2 * (len(raw) + 2) + len(reply)) * 10 / 9600.0)
            return reply.decode("latin-1")

    def handlers(self):
        return {
            "CCamera.open_device": self.open_device,
            "CCamera.is_capturing": self.is_capturing,
            "CCamera.start_transmit": self.start_transmit,
            "mc.command": self.mc_command,
        }


def parse_method_fault(text):
    """"METHOD=MODE[:ARG]" -> (full method name, mode, argument or None)."""
    if "=" not in text:
        raise argparse.ArgumentTypeError("expected METHOD=MODE[:ARG], got %r" % text)
    method, setting = text.split("=", 1)
    if method not in METHODS:
        full = "CCamera." + method
        if full not in METHODS:
            raise argparse.ArgumentTypeError("unknown method %r (one of %s)" % (method, ", ".join(METHODS)))
        method = full
    mode, _, argument = setting.partition(":")
    if mode not in METHOD_FAULTS:
        raise argparse.ArgumentTypeError("unknown fault mode %r (one of %s)" % (mode, ", ".join(METHOD_FAULTS)))
    return method, mode, argument if _ else None


def parse_relay_fault(text):
    """"TEXT=MODE[:ARG]" -> (controller text, mode, argument or None)."""
    if "=" not in text:
        raise argparse.ArgumentTypeError("expected TEXT=MODE[:ARG], got %r" % text)
    relayed, setting = text.split("=", 1)
    mode, _, argument = setting.partition(":")
    if mode not in METHOD_FAULTS:
        raise argparse.ArgumentTypeError("unknown fault mode %r (one of %s)" % (mode, ", ".join(METHOD_FAULTS)))
    return relayed, mode, argument if _ else None


def faulty_result(mode, argument):
    """The answer of a result fault mode (fault, int, bool, string, double, busy)."""
    if mode == "fault":
        raise xmlrpc.client.Fault(1, argument if argument is not None else "device fault")
    if mode == "int":
        return int(argument or 0)
    if mode == "bool":
        return (argument or "1") not in ("0", "false", "False")
    if mode == "string":
        return argument or ""
    if mode == "double":
        return float(argument or 0.5)
    if mode == "busy":
        return 1
    raise AssertionError(mode)


class RequestHandler(SimpleXMLRPCRequestHandler):
    rpc_paths = ("/RPC2",)

    def setup(self):
        super().setup()
        if self.server.keep_alive:
            # HTTP/1.1 keeps a connection whose client asked for keep-alive (the stock server
            # speaks HTTP/1.0 and closes after every answer).
            self.protocol_version = "HTTP/1.1"
        self.server.log.write("connection", "from %s:%d" % self.client_address[:2])

    def decode_request_content(self, data):
        data = super().decode_request_content(data)
        if data is None:
            return None
        server = self.server
        server.log.write("body", motor_sim.escape_line(data))
        data = map_forbidden_references(data)
        try:
            params, method = xmlrpc.client.loads(data)
        except Exception as error:  # the stock dispatcher answers it with a fault
            server.log.write("call", "unreadable request: %s" % error)
            return data
        server.log.write("call", "%s %r" % (method, list(restore_controls(params))))
        mode, argument = server.active_fault(method, restore_controls(params))
        if mode == "http":
            server.log.write("fault", "%s answers HTTP %s" % (method, argument or "500"))
            self.send_response(int(argument or 500))
            self.send_header("Content-length", "0")
            self.end_headers()
            return None
        if mode == "hang":
            server.log.write("fault", "%s never answers" % method)
            self.wait_for_client_to_leave()
            return None
        if mode in ("half", "cut"):
            server.log.write("fault", "%s answers %s" % (method, "half" if mode == "half" else "cut off"))
            body = xmlrpc.client.dumps(("0\r\n>",), methodresponse=True).encode("utf-8")
            self.send_response(200)
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:body.index(b"</string>") if mode == "cut" else len(body) // 2])
            self.wfile.flush()
            if mode == "cut":
                self.close_connection = True
            else:
                self.wait_for_client_to_leave()
            return None
        if mode == "drop":
            server.log.write("fault", "%s drops the connection" % method)
            self.close_connection = True
            return None
        if mode == "slow":
            server.log.write("fault", "%s answers after %s s" % (method, argument or "1.8"))
            server.stopping.wait(float(argument or 1.8))
            return data
        if mode == "trickle":
            server.log.write("fault", "%s trickles its answer" % method)
            body = server._marshaled_dispatch(data, getattr(self, "_dispatch", None), self.path)
            head = b"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-length: %d\r\n\r\n" % len(body)
            if send_raw(self, head):
                self.trickle(body, float(argument or 0.5))
            return None
        if mode == "interim":
            server.log.write("fault", "%s answers only '100 Continue'" % method)
            gap = float(argument or 1.0)
            while send_raw(self, b"HTTP/1.1 100 Continue\r\n\r\n") and not self.client_left(gap):
                pass
            self.close_connection = True
            return None
        return data

    def trickle(self, data, gap):
        """Sends data one byte every `gap` seconds until it is all out or the client has gone."""
        for index in range(len(data)):
            if not send_raw(self, data[index:index + 1]) or self.client_left(gap):
                break
        self.close_connection = True

    def client_left(self, seconds):
        """Waits up to `seconds` (less when the device stops); true when the client closed meanwhile."""
        end = time.monotonic() + seconds
        while not self.server.stopping.is_set():
            left = end - time.monotonic()
            if left <= 0:
                return False
            readable, _, _ = select.select([self.connection], [], [], min(left, 0.2))
            if readable:
                try:
                    if not self.connection.recv(4096, socket.MSG_PEEK):
                        return True
                    self.connection.recv(4096)
                except OSError:
                    return True
        return True

    def wait_for_client_to_leave(self):
        while not self.server.stopping.is_set():
            readable, _, _ = select.select([self.connection], [], [], 0.2)
            if readable:
                try:
                    if not self.connection.recv(4096, socket.MSG_PEEK):
                        return
                    self.connection.recv(4096)
                except OSError:
                    return
        self.close_connection = True

    def log_message(self, *args):
        pass


class RpcServer(socketserver.ThreadingMixIn, SimpleXMLRPCServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, device, faults, log, faults_while=None, keep_alive=False, relay_faults=None):
        self.device = device
        self.keep_alive = keep_alive
        self.faults = faults
        self.relay_faults = relay_faults or {}
        self.faults_while = faults_while
        self.log = log
        self.stopping = threading.Event()
        super().__init__(address, requestHandler=RequestHandler, allow_none=False, logRequests=False)
        for name, handler in device.handlers().items():
            self.register_function(handler, name)

    def active_fault(self, method, params=()):
        """(mode, argument) of the call's fault mode while it acts, else (None, None): a relayed
        text's own mode (--relay-fault) before the method's."""
        if self.faults_while and not os.path.exists(self.faults_while):
            return None, None
        if method == "mc.command" and len(params) == 1 and params[0] in self.relay_faults:
            return self.relay_faults[params[0]]
        return self.faults.get(method, (None, None))

    def _marshaled_dispatch(self, data, dispatch_method=None, path=None):
        # The stock writer leaves CR raw, and a conforming reader turns CR LF into LF: send it as a
        # reference so the controller's CR LF arrives as the controller sent it. Raw CR occurs only
        # inside string values, as the writer itself separates elements with LF.
        response = super()._marshaled_dispatch(data, dispatch_method, path)
        return response.replace(b"\r", b"&#13;")

    def _dispatch(self, method, params):
        params = restore_controls(params)
        mode, argument = self.active_fault(method, params)
        if mode in RESULT_FAULTS:
            self.log.write("fault", "%s answers %s%s" % (method, mode, "" if argument is None else ":" + argument))
            return faulty_result(mode, argument)
        return super()._dispatch(method, params)


class DiscoveryResponder:
    """Answers the discovery magic on its own thread; stop() ends and joins it."""

    def __init__(self, args, magic, log):
        self.args = args
        self.magic = struct.pack("<Q", magic)
        self.log = log
        self.timers = []
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.setsockopt(socket.IPPROTO_IP, getattr(socket, "IP_PKTINFO", 8), 1)
        self.socket.bind((args.discovery_bind, args.discovery_port))
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, name="discovery", daemon=True)
        self.pixel_clients = None  # the pixel channel's open_clients, when the device has one

    def start(self):
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.thread.join(2)
        for timer in self.timers:
            timer.cancel()
        self.socket.close()

    def run(self):
        while not self.stopping.is_set():
            readable, _, _ = select.select([self.socket], [], [], 0.2)
            if not readable:
                continue
            try:
                data, ancillary, _, sender = self.socket.recvmsg(65536, socket.CMSG_SPACE(12))
            except OSError:
                continue
            interface, local = self.arrival(ancillary)
            self.log.write("udp", "from %s:%d on %s (%s) %d bytes %s"
                           % (sender[0], sender[1], interface, local, len(data), data.hex()))
            if self.pixel_clients:
                # Read on this thread, so the line tells the order in which the close and the
                # datagram arrived, not the order in which two threads got round to them.
                self.log.write("pixels", "open clients %d" % self.pixel_clients())
            if data != self.magic:
                continue
            self.answer(sender[0], local)

    @staticmethod
    def arrival(ancillary):
        """The interface name and the device's own address there, from IP_PKTINFO."""
        for level, kind, value in ancillary:
            if level == socket.IPPROTO_IP and len(value) >= 12:
                index, = struct.unpack("=i", value[:4])
                try:
                    name = socket.if_indextoname(index)
                except OSError:
                    name = str(index)
                return name, socket.inet_ntoa(value[4:8])
        return "?", "0.0.0.0"

    def address_text(self, sender, local):
        for entry in self.args.address_for:
            who, _, text = entry.partition("=")
            if who == sender:
                return text
        if self.args.address is not None:
            return self.args.address
        return local

    def answer(self, sender, local):
        mode = self.args.discovery_fault
        text = self.address_text(sender, local).encode("utf-8")
        if mode == "silent":
            self.log.write("fault", "discovery silent")
            return
        if mode == "empty":
            text = b""
        elif mode == "no-nul":
            text = (text if self.args.address is not None else LONG_HOST_NAME.encode()).ljust(TEXT_SIZE, b"x")
        elif mode == "not-a-host" and self.args.address is None:
            text = b"10.0.0.5:80/x?"
        reply = self.magic + text[:TEXT_SIZE].ljust(TEXT_SIZE, b"\0")
        if mode == "wrong-magic":
            reply = bytes(b ^ 0xFF for b in self.magic) + reply[8:]
        elif mode == "short":
            reply = reply[:REPLY_SIZE - 1]
        elif mode == "oversized":
            reply = reply + b"OVERSIZE"
        if mode == "late":
            timer = threading.Timer(self.args.late, self.send, (reply, sender))
            timer.daemon = True
            self.timers.append(timer)
            timer.start()
            return
        self.send(reply, sender)

    def send(self, reply, sender):
        try:
            self.socket.sendto(reply, (sender, self.args.reply_port))
            self.log.write("reply", "to %s:%d %d bytes %s" % (sender, self.args.reply_port, len(reply), reply.hex()))
        except OSError as error:
            self.log.write("reply", "to %s:%d failed: %s" % (sender, self.args.reply_port, error))


def describe(table):
    return "; ".join("%s: %s" % item for item in table.items())


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        epilog="METHOD is one of " + ", ".join(METHODS) + " (the camera methods also without 'CCamera.'). "
        "Examples: --fault open_device=string:'camera not found' --fault is_capturing=bool:1"" --fault mc.command=hang --discovery-fault short.")
    parser.add_argument("--bind", default="0.0.0.0", help="address of the XML-RPC server (default 0.0.0.0)")
    parser.add_argument("--rpc-port", type=int, default=RPC_PORT, help="XML-RPC port (default %d)" % RPC_PORT)
    parser.add_argument("--no-rpc", action="store_true", help="serve no XML-RPC")
    parser.add_argument("--keep-alive", action="store_true",
                        help="answer HTTP/1.1 and keep each connection for the client's next call when it "
                        "asks for keep-alive (default: HTTP/1.0, the connection closed after every call)")
    parser.add_argument("--discovery-bind", default="0.0.0.0",
                        help="address of the discovery responder (default 0.0.0.0, needed to see a broadcast)")
    parser.add_argument("--discovery-port", type=int, default=DISCOVERY_PORT,
                        help="port of the discovery responder (default %d)" % DISCOVERY_PORT)
    parser.add_argument("--reply-port", type=int, default=REPLY_PORT,
                        help="port that discovery replies go to (default %d)" % REPLY_PORT)
    parser.add_argument("--no-discovery", action="store_true", help="answer no discovery request")
    parser.add_argument("--address", default=None, metavar="TEXT",
                        help="address text of every discovery reply (default: the device's own address on "
                             "the interface the request arrived on)")
    parser.add_argument("--address-for", action="append", default=[], metavar="SENDER=TEXT",
                        help="address text of the replies to one sender address (repeatable)")
    parser.add_argument("--magic", type=lambda s: int(s, 16), default=None, metavar="HEX",
                        help="discovery magic (default: DiscoveryMagic of plugins/corvelle/discovery.h)")
    parser.add_argument("--log", default="", help="append the log to this file (default: standard output)")
    parser.add_argument("--time-scale", type=float, default=1.0, help="factor on every stage move's duration")
    parser.add_argument("--home-time", type=float, default=2.0, help="seconds that homing (HM n) moves")
    parser.add_argument("--pace", action="store_true",
                        help="answer each relayed controller text after the time its text and answer take on "
                        "the controller's 9600-baud line (10 bits a byte)")
    parser.add_argument("--line-rate", type=float, default=22050.0,
                        help="lines per second of a capture (default 22050; 0 ends a capture at once)")
    faults = parser.add_argument_group("fault modes")
    faults.add_argument("--discovery-fault", choices=sorted(DISCOVERY_FAULTS), default=None,
                        help="how discovery misbehaves: " + describe(DISCOVERY_FAULTS))
    faults.add_argument("--late", type=float, default=1.5, metavar="SECONDS",
                        help="delay of the late discovery reply (default 1.5)")
    faults.add_argument("--fault", action="append", type=parse_method_fault, default=[], metavar="METHOD=MODE[:ARG]",
                        help="how one method misbehaves (repeatable): " + describe(METHOD_FAULTS))
    faults.add_argument("--relay-fault", action="append", type=parse_relay_fault, default=[],
                        metavar="TEXT=MODE[:ARG]",
                        help="how the relay misbehaves for one controller text (repeatable), with the modes of "
                        "--fault; every other text is answered as usual. Example: --relay-fault 'PR MV=hang' "
                        "(the motion query never answers, ESC still does)")
    faults.add_argument("--faults-while", default=None, metavar="FILE",
                        help="the --fault and --relay-fault modes act only while FILE exists (a test switches "
                        "them on and off)")
    pixels = parser.add_argument_group("pixel channel (TCP port 61215; see sim/corvelle_pixels.py)")
    pixels.add_argument("--no-pixels", action="store_true",
                        help="serve no pixel channel: a capture only lasts as long as its lines take at --line-rate")
    corvelle_pixels.add_arguments(pixels)
    return parser.parse_args(argv)


def pixel_channel(args, device, log):
    """The device's pixel channel on its XML-RPC address, listening; paced to the stage's remaining
    travel when --pixel-pace stage."""
    def travel_time():
        with device.controller_lock:
            motion = device.controller.motion
            return max(0.0, motion.start_time + motion.duration - time.monotonic())
    channel = corvelle_pixels.from_arguments(args, args.bind, lambda text: log.write("pixels", text),
                                             travel_time=travel_time)
    channel.listen()
    return channel


def watch_parent(stopping):
    """Ends the device when whoever started it is gone (a test that crashed): do not linger."""
    parent = os.getppid()
    while not stopping.wait(0.5):
        if os.getppid() != parent:
            os.kill(os.getpid(), signal.SIGTERM)
            return


def main(argv):
    args = parse_arguments(argv)
    log = Log(args.log)
    faults = {method: (mode, argument) for method, mode, argument in args.fault}
    responder = None
    if not args.no_discovery:
        magic = args.magic if args.magic is not None else read_magic(MAGIC_SOURCE)
        responder = DiscoveryResponder(args, magic, log)
    server = None
    if not args.no_rpc:
        device = Device(args, log)
        if not args.no_pixels:
            device.transfer = pixel_channel(args, device, log)
        relay_faults = {text: (mode, argument) for text, mode, argument in args.relay_fault}
        server = RpcServer((args.bind, args.rpc_port), device, faults, log, args.faults_while, args.keep_alive,
                           relay_faults)
        if responder and device.transfer:
            responder.pixel_clients = device.transfer.open_clients

    stopping = threading.Event()

    def stop(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    threading.Thread(target=watch_parent, args=(stopping,), daemon=True).start()

    if responder:
        responder.start()
    log.write("ready", "rpc %s discovery %s" % (
        "off" if server is None else "%s:%d" % server.server_address,
        "off" if responder is None else "%s:%d" % (args.discovery_bind, args.discovery_port)))
    try:
        if server:
            server.serve_forever(poll_interval=0.2)
        else:
            while True:
                time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        stopping.set()
        if server:
            server.stopping.set()
            server.server_close()
        if responder:
            responder.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
