#!/usr/bin/env python3
"""A camera endpoint on a loopback address: serves a position-coded byte stream over TCP by script.

Scripts (--script), applied to every connection:
  exact   send --bytes bytes, close our side and wait for the client to close
  paced   the same, in pieces of --piece bytes sent --interval seconds apart
  half    send the first half of --bytes, wait for SIGUSR1, then send the rest like exact
  silent  accept and send nothing; wait for the client to close
  reset   send --bytes bytes, wait --reset-delay seconds, then reset the connection (RST)
  more    send --bytes plus --extra bytes, more than a client that wants --bytes reads
  full    never accept: the listen queue is kept full, so a client's connect hangs

Payload: byte k of every connection's stream is (k % 251) ^ ((k // 251) % 256), so a byte that
lands at the wrong offset shows.

Reports on standard output, one flushed line each:
  listening HOST PORT SCRIPT
  accepted N PEER at SECONDS       (N counts connections from 1; SECONDS on the monotonic clock,
                                   which a client on this machine can compare with its own)
  sent N BYTES bytes
  client N closed cleanly | client N reset the connection | client N still open
  reset N                          (after our RST)
SIGTERM or SIGINT ends the simulator; --once ends it after the first connection.
"""

import argparse
import ctypes
import ipaddress
import signal
import socket
import struct
import sys
import threading
import time

PERIOD = 251 * 256
TABLE = bytes((k % 251) ^ ((k // 251) % 256) for k in range(PERIOD))
BLOCK = TABLE * 66  # a little over 4 MiB, so any slice of up to 65 periods starts anywhere
MAX_SLICE = PERIOD * 65

print_lock = threading.Lock()
resume = threading.Event()
open_connections = {}


def report(text):
    with print_lock:
        print(text, flush=True)


def payload(position, count):
    """The payload bytes [position, position + count) as one memoryview of at most MAX_SLICE bytes."""
    start = position % PERIOD
    return memoryview(BLOCK)[start:start + min(count, MAX_SLICE)]


def send_stream(conn, number, begin, end, piece=None, interval=0.0):
    """Sends payload bytes [begin, end); returns the new position, or None when the client went away."""
    position = begin
    try:
        while position < end:
            chunk = payload(position, min(end - position, piece or MAX_SLICE))
            position += conn.send(chunk)
            if interval:
                time.sleep(interval)
    except (BrokenPipeError, ConnectionResetError):
        report(f"sent {number} {position} bytes")
        report(f"client {number} reset the connection")
        return None
    return position


def wait_for_client_close(conn, number):
    """Reads until the client closes and says how it closed."""
    try:
        while conn.recv(65536):
            pass
        report(f"client {number} closed cleanly")
    except ConnectionResetError:
        report(f"client {number} reset the connection")


def serve(conn, number, args):
    try:
        if args.script == "silent":
            wait_for_client_close(conn, number)
            return
        total = args.bytes + (args.extra if args.script == "more" else 0)
        if args.script == "paced":
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            position = send_stream(conn, number, 0, total, args.piece, args.interval)
        elif args.script == "half":
            position = send_stream(conn, number, 0, total // 2)
            if position is not None:
                report(f"sent {number} {position} bytes")
                resume.wait()
                position = send_stream(conn, number, position, total)
        else:
            position = send_stream(conn, number, 0, total)
        if position is None:
            return
        report(f"sent {number} {position} bytes")
        if args.script == "reset":
            time.sleep(args.reset_delay)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            report(f"reset {number}")
            return
        conn.shutdown(socket.SHUT_WR)
        wait_for_client_close(conn, number)
    except OSError as error:
        report(f"client {number} error {error}")
    finally:
        open_connections.pop(number, None)
        conn.close()


def never_accept(listener, address):
    # A backlog of 0 queues one connection; the fillers take that place and every further SYN is
    # dropped, so a client's connect neither succeeds nor fails.
    fillers = []
    for _ in range(4):
        filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        filler.setblocking(False)
        filler.connect_ex(address)
        fillers.append(filler)
    while True:
        time.sleep(3600)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", required=True, help="loopback address to listen on, e.g. 127.0.7.1")
    parser.add_argument("--port", type=int, required=True, help="TCP port (Halvisto 65344, Plenart 9889)")
    parser.add_argument("--script", required=True,
                        choices=["exact", "paced", "half", "silent", "reset", "more", "full"])
    parser.add_argument("--bytes", type=int, default=2000 * 21888, help="bytes of the stream (default: 2000 lines)")
    parser.add_argument("--extra", type=int, default=4 << 20, help="bytes beyond --bytes for 'more'")
    parser.add_argument("--piece", type=int, default=1000, help="piece size for 'paced'")
    parser.add_argument("--interval", type=float, default=0.005, help="seconds between pieces for 'paced'")
    parser.add_argument("--reset-delay", type=float, default=0.5, help="seconds before the RST for 'reset'")
    parser.add_argument("--once", action="store_true", help="end after the first connection")
    args = parser.parse_args()

    try:
        if not ipaddress.ip_address(args.host).is_loopback:
            parser.error("only loopback addresses (127.0.0.0/8) are served")
    except ValueError:
        parser.error("--host takes a numeric loopback address")

    def stop(*_):
        raise SystemExit(0)

    # End with the process that started us (a test that crashed must not leave its address taken).
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGUSR1, lambda *_: resume.set())

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, args.port))
    try:
        if args.script == "full":
            listener.listen(0)
            report(f"listening {args.host} {args.port} {args.script}")
            never_accept(listener, (args.host, args.port))
        listener.listen(16)
        report(f"listening {args.host} {args.port} {args.script}")
        number = 0
        while True:
            conn, peer = listener.accept()
            number += 1
            report(f"accepted {number} {peer[0]}:{peer[1]} at {time.monotonic():.6f}")
            open_connections[number] = conn
            worker = threading.Thread(target=serve, args=(conn, number, args), daemon=True)
            worker.start()
            if args.once:
                worker.join()
                return 0
    finally:
        for number in sorted(open_connections):
            report(f"client {number} still open")
        listener.close()


if __name__ == "__main__":
    sys.exit(main())
