#!/usr/bin/env python3
"""Simulated MForce stepper controller on a pseudo-terminal, exposed as COM<n> in a port folder.

The simulator owns the master side of a pty and links its slave side as <port-dir>/COM<n>, which
the scanner plug-ins open as their serial port (the folder is the one SCANNER_SERIAL_DIR names).
It behaves like the controller: every line received is echoed with CR LF, then answered and
prompted with ">" ("?" for a text it does not know). Motion is modelled in time: "MA n" moves for
|n - position| / VM seconds (times --time-scale), "PR MV" answers 1 while moving and 0 after,
ESC stops, "HM n" moves for --home-time seconds, "P 0" zeroes the position, "PR P" tells it.

Every raw line received is logged with a time stamp (--log): "<seconds> <line>", where the line is
written with \\r, \\n, \\xHH escapes (a backslash as \\\\). Fault modes (--silent, --no-prompt,
--flood, --nul, --after-prompt, --late, --close-after, --motion-answer) make it misbehave the way
broken lines and devices do. The slave side stays open inside the simulator, so a client may close and reopen the
port at will; SIGTERM or SIGINT (unless started with SIGINT ignored, as a script's background job is)
removes the link and ends it, and so does the end of the process that started it.
"""

import argparse
import os
import re
import select
import signal
import sys
import time
import tty

BAUD_BYTES_PER_SECOND = 960.0  # 9600 baud, 10 bits per byte
ESC = b"\x1b"


def escape_line(data):
    out = []
    for byte in data:
        if byte == 0x5C:
            out.append("\\\\")
        elif byte == 0x0D:
            out.append("\\r")
        elif byte == 0x0A:
            out.append("\\n")
        elif 0x20 <= byte < 0x7F:
            out.append(chr(byte))
        else:
            out.append("\\x%02x" % byte)
    return "".join(out)


class Motion:
    """Where the stage is and where it goes, as functions of time."""

    def __init__(self):
        self.start_position = 0.0
        self.target = 0.0
        self.start_time = 0.0
        self.duration = 0.0
        self.homing = False

    def moving(self, now):
        return now < self.start_time + self.duration

    def position(self, now):
        if self.duration <= 0.0 or now >= self.start_time + self.duration:
            return self.target
        part = (now - self.start_time) / self.duration
        return self.start_position + (self.target - self.start_position) * part

    def move_to(self, target, seconds, now):
        self.start_position = self.position(now)
        self.target = float(target)
        self.start_time = now
        self.duration = max(0.0, seconds)
        self.homing = False

    def home(self, seconds, now):
        self.move_to(0.0, seconds, now)
        self.homing = True

    def stop(self, now):
        here = self.position(now)
        self.start_position = self.target = here
        self.duration = 0.0
        self.homing = False

    def zero(self, now):
        self.stop(now)
        self.start_position = self.target = 0.0


class Controller:
    """The command set: answers for one received line. It knows nothing of ports, so a device that
    relays controller texts (sim/corvelle_device.py) answers through the same model."""

    NUMBER_COMMANDS = ("A", "D", "VI", "VM", "RC", "HC", "MS", "MA", "HM", "P")
    TRIPLE_COMMANDS = ("S1", "S2")

    def __init__(self, time_scale=1.0, home_time=2.0, motion_answer=None, motion_answer_from_move=1):
        self.time_scale = time_scale
        self.home_time = home_time
        # A garbled "PR MV" answer (a text in place of the digit, "" for an empty line), from the
        # first query after the motion_answer_from_move-th "MA" on; None: the digit.
        self.motion_answer = motion_answer
        self.motion_answer_from_move = motion_answer_from_move
        self.moves = 0
        self.motion = Motion()
        self.values = {"A": 51200, "D": 51200, "VI": 76800, "VM": 409600, "RC": 75, "HC": 25, "MS": 256}
        self.echo_mode = 0

    def answer(self, text, now):
        """Returns (answer lines, prompt) for one line without its CR LF."""
        if text == ESC:
            self.motion.stop(now)
            return [], b">"
        try:
            line = text.decode("ascii").strip()
        except UnicodeDecodeError:
            return [], b"?"
        if line == "":
            return [], b">"
        upper = line.upper()
        if upper == "PR MV":
            if self.motion_answer is not None and self.moves >= self.motion_answer_from_move:
                return [self.motion_answer.encode("latin-1")], b">"
            return [b"1" if self.motion.moving(now) else b"0"], b">"
        if upper == "PR P":
            return [str(int(self.motion.position(now))).encode()], b">"
        match = re.fullmatch(r"([A-Za-z]+[12]?)\s+(.*)", line)
        if not match:
            return [], b"?"
        name, argument = match.group(1).upper(), match.group(2).strip()
        if name == "EM" and re.fullmatch(r"[0-3]", argument):
            self.echo_mode = int(argument)
            return [], b">"
        if name in self.TRIPLE_COMMANDS and re.fullmatch(r"-?\d+,-?\d+,-?\d+", argument):
            return [], b">"
        if name not in self.NUMBER_COMMANDS or not re.fullmatch(r"[+-]?\d+", argument):
            return [], b"?"
        value = int(argument)
        if name == "MA":
            self.moves += 1
            speed = max(1, abs(self.values["VM"]))
            seconds = abs(value - self.motion.position(now)) / speed * self.time_scale
            self.motion.move_to(value, seconds, now)
        elif name == "HM":
            self.motion.home(self.home_time, now)
        elif name == "P":
            if self.motion.moving(now):
                return [], b"?"
            self.motion.zero(now)
            self.motion.target = self.motion.start_position = float(value)
        else:
            self.values[name] = value
        return [], b">"

    def reply(self, text, now):
        """The answer lines, each ended by CR LF, and the prompt: what follows the echo on the line."""
        answers, prompt = self.answer(text, now)
        return b"".join(a + b"\r\n" for a in answers) + prompt


class Port:
    """The pty pair and the COM<n> link to its slave side."""

    def __init__(self, link):
        self.link = link
        self.master = -1
        self.slave = -1
        self.open()

    def open(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        slave_name = os.ttyname(self.slave)
        temporary = "%s.%d.tmp" % (self.link, os.getpid())
        if os.path.lexists(temporary):
            os.unlink(temporary)
        os.symlink(slave_name, temporary)
        os.replace(temporary, self.link)
        print("%s -> %s" % (self.link, slave_name), flush=True)

    def replace(self):
        """Offers a new pty under the link, then hangs up the old one. The old one is still held while
        the new one is made, so the new one is another device (the system would hand a freed number
        straight back), and the link names it before the client can notice the hang-up."""
        old = (self.master, self.slave)
        self.open()
        for fd in old:
            if fd >= 0:
                os.close(fd)

    def close(self):
        for fd in (self.master, self.slave):
            if fd >= 0:
                os.close(fd)
        self.master = self.slave = -1

    def remove_link(self):
        try:
            if os.path.islink(self.link):
                os.unlink(self.link)
        except OSError:
            pass


class Simulator:
    def __init__(self, args):
        self.args = args
        self.controller = Controller(args.time_scale, args.home_time, args.motion_answer, args.motion_answer_from_move)
        self.port = Port(os.path.join(args.port_dir, "COM%d" % args.com))
        self.started = time.monotonic()
        self.log = open(args.log, "a", buffering=1) if args.log else None
        self.received = b""
        self.lines = 0
        self.outgoing = []          # [due time, bytes], in due order
        self.flood_left = 0
        self.running = True

    def now(self):
        return time.monotonic()

    def send(self, data, delay=0.0):
        due = self.now() + delay
        if self.outgoing and self.outgoing[-1][0] > due:
            due = self.outgoing[-1][0]
        self.outgoing.append([due, bytes(data)])

    def on_line(self, raw):
        self.lines += 1
        now = self.now()
        if self.log:
            self.log.write("%.6f %s\n" % (now - self.started, escape_line(raw)))
        args = self.args
        text = raw[:-1] if raw.endswith(b"\n") else raw
        text = text[:-1] if text.endswith(b"\r") else text
        if args.close_after and self.lines == args.close_after:
            self.port_write(text[: max(1, len(text) // 2)])
            self.replug()
            return
        if args.silent or (args.silent_from and self.lines >= args.silent_from):
            return
        answers, prompt = self.controller.answer(text, now)
        self.send(text + b"\r\n")
        reply = b"".join(a + b"\r\n" for a in answers)
        if args.nul:
            reply += b"\x00garbage"
        if args.flood:
            self.flood_left = args.flood_bytes
            return
        if not args.no_prompt:
            reply += prompt
            reply += args.after_prompt.encode("latin-1")
        late = args.late if not args.late_only or self.lines == args.late_only else 0.0
        self.send(reply, delay=late)

    def replug(self):
        """The far end goes away mid-exchange and comes back as a new device under the same name."""
        self.port.replace()
        self.outgoing = []
        self.flood_left = 0
        self.received = b""

    def port_write(self, data):
        try:
            return os.write(self.port.master, data)
        except BlockingIOError:
            return 0
        except OSError:
            return len(data)  # nobody can read it; drop it

    def pump_output(self):
        """Writes what is due; returns the seconds until the next write, or None."""
        now = self.now()
        while self.outgoing and self.outgoing[0][0] <= now:
            due, data = self.outgoing[0]
            if self.args.pace:
                written = self.port_write(data[:1])
                if written == 0:
                    return 0.005
                rest = data[1:]
                if rest:
                    self.outgoing[0] = [now + 1.0 / BAUD_BYTES_PER_SECOND, rest]
                    return 1.0 / BAUD_BYTES_PER_SECOND
                self.outgoing.pop(0)
                continue
            written = self.port_write(data)
            if written < len(data):
                self.outgoing[0][1] = data[written:]
                return 0.005
            self.outgoing.pop(0)
        if self.flood_left > 0 and not self.outgoing:
            chunk = b"x" * min(4096, self.flood_left)
            written = self.port_write(chunk)
            self.flood_left -= written
            return 0.0 if written else 0.005
        if self.outgoing:
            return max(0.0, self.outgoing[0][0] - now)
        return None

    def run(self):
        parent = os.getppid()
        while self.running:
            if os.getppid() != parent:
                break  # whoever started us is gone (a test that crashed): do not linger

            timeout = self.pump_output()
            try:
                readable, _, _ = select.select([self.port.master], [], [], 0.5 if timeout is None else timeout)
            except InterruptedError:
                continue
            if not readable:
                continue
            try:
                data = os.read(self.port.master, 4096)
            except BlockingIOError:
                continue
            except OSError:
                time.sleep(0.01)  # no slave open right now
                continue
            self.received += data
            while b"\n" in self.received:
                line, self.received = self.received.split(b"\n", 1)
                self.on_line(line + b"\n")
        self.port.remove_link()
        self.port.close()


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Simulated MForce stepper controller on a pty, linked as COM<n> in a port folder.")
    parser.add_argument("--port-dir", default=os.environ.get("SCANNER_SERIAL_DIR", ""),
                        help="folder for the COM<n> link (default: $SCANNER_SERIAL_DIR)")
    parser.add_argument("--com", type=int, default=1, help="port number n of the COM<n> link (default 1)")
    parser.add_argument("--log", default="", help="append every raw line received, time-stamped, to this file")
    parser.add_argument("--pace", action="store_true", help="send at the pace of 9600 baud (about 1 ms a byte)")
    parser.add_argument("--time-scale", type=float, default=1.0, help="factor on every move's duration")
    parser.add_argument("--home-time", type=float, default=2.0, help="seconds that homing (HM n) moves")
    faults = parser.add_argument_group("fault modes")
    faults.add_argument("--silent", action="store_true", help="never answer, not even the echo")
    faults.add_argument("--silent-from", type=int, default=0, metavar="N", help="stop answering from the Nth line on")
    faults.add_argument("--no-prompt", action="store_true", help="echo and answer, but never prompt")
    faults.add_argument("--flood", action="store_true", help="answer each line with a stream of bytes and no prompt")
    faults.add_argument("--flood-bytes", type=int, default=1 << 20, help="bytes of each flood (default 1 MiB)")
    faults.add_argument("--nul", action="store_true", help="put a NUL byte and junk before each prompt")
    faults.add_argument("--after-prompt", default="", metavar="TEXT", help="send TEXT right after each prompt")
    faults.add_argument("--late", type=float, default=0.0, metavar="SECONDS",
                        help="echo at once but answer and prompt only after SECONDS")
    faults.add_argument("--late-only", type=int, default=0, metavar="N",
                        help="with --late: delay only the answer to the Nth line")
    faults.add_argument("--motion-answer", default=None, metavar="TEXT",
                        help="answer \"PR MV\" with the line TEXT (may be empty) in place of 0 or 1")
    faults.add_argument("--motion-answer-from-move", type=int, default=1, metavar="N",
                        help="with --motion-answer: from the first query after the Nth \"MA\" on (default 1)")
    faults.add_argument("--close-after", type=int, default=0, metavar="N",
                        help="on the Nth line send half its echo, then offer a new pty (another device) under the same name and hang up the old one")
    args = parser.parse_args(argv)
    if not args.port_dir:
        parser.error("no port folder: give --port-dir or set SCANNER_SERIAL_DIR")
    return args


def main(argv):
    args = parse_arguments(argv)
    os.makedirs(args.port_dir, exist_ok=True)
    simulator = Simulator(args)

    def stop(signum, frame):
        simulator.running = False

    signal.signal(signal.SIGTERM, stop)
    # Started in the background of a script (the demos), SIGINT comes ignored: the terminal's Ctrl-C
    # is then the scan's to cancel, and the stage must stay there to be stopped.
    if signal.getsignal(signal.SIGINT) != signal.SIG_IGN:
        signal.signal(signal.SIGINT, stop)
    simulator.run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
