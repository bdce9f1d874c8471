#!/usr/bin/env python3
"""An HTTP server on 127.0.0.1 that misbehaves on purpose, for the XML-RPC client's transport tests.

POST paths:
  /status/CODE/REASON  that status and reason (URL-decoded) with a short body
  /file/NAME           200 with the bytes of NAME in --dir as the body
  /raw/NAME            the bytes of NAME in --dir as the whole answer (status line and headers too)
  /redirect            302 to /RPC2, not to be followed
  /stall/SECONDS       reads the request, then answers nothing for that long
  /drip/PIECES/MS      a valid response whose body comes in PIECES parts, MS apart
  /short               announces 1000 body bytes, sends 10, closes
  /keepalive           answers HTTP/1.1 with Content-Length and keeps the connection open
  /reset               resets the connection without reading the request body
  /chunked             a valid response in chunked transfer coding
  /continue            100 Continue, then a valid response
  /big/BYTES           200 with a body of that many bytes (a valid document, then blanks)
  /trickle/MS          a valid response, status line and headers included, one byte every MS
  /trickle-body/MS     the header of a valid response at once, then its body one byte every MS
  /continue-forever/MS 100 Continue every MS, never a final answer
  /headers             200 with the request's header block as the result string
  /idle-close          answers as /keepalive, then closes the connection without a word
  /idle-408            answers as /keepalive; 0.1 s later sends "408 Request Timeout" unasked and ends
                       its side, reading on until the client closes (as servers do with a connection
                       that lay idle too long)
  /drop-second         answers the first request of a connection as /keepalive; a later one on the
                       same connection is read and the connection closed without an answer
  /reset-second        the same, but the connection is reset
  /cut-second/KIND     answers the first request of a connection as /keepalive; a later one gets the
                       start of an answer, then the connection closes. KIND: status (part of the
                       status line), header (the status line and part of the header block), interim
                       (a whole "100 Continue"), body (the header and half the body)
  /says-close/VERSION  200 as HTTP/VERSION (1.0: no Connection header; 1.1: "Connection: close"), so
                       the client may not keep the connection, yet the server stays to serve another
                       request on it
  /seen/PATH           the result struct {requests, connections, closed}: how many requests for
                       /PATH arrived, over how many connections, and on how many of those the server
                       has sent its end of stream (or seen the connection close)

Any further path segments after those a route reads are ignored, so a test can give its calls a path
of their own (/keepalive/mine) and ask /seen/keepalive/mine about them alone.
"""
import argparse
import itertools
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse
import xmlrpc.client
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from loopback_peer import announce_and_serve, send_raw

RESPONSE = (b"<?xml version='1.0'?>\n<methodResponse>\n<params>\n<param>\n"
            b"<value><string>ok</string></value>\n</param>\n</params>\n</methodResponse>\n")


class Seen:
    """Requests per path and the connections they came over; any handler thread."""

    def __init__(self):
        self.lock = threading.Lock()
        self.numbers = itertools.count(1)
        self.paths = {}
        self.closed = set()

    def connection_number(self):
        with self.lock:
            return next(self.numbers)

    def request(self, path, connection):
        with self.lock:
            entry = self.paths.setdefault(path, [0, set()])
            entry[0] += 1
            entry[1].add(connection)

    def close(self, connection):
        with self.lock:
            self.closed.add(connection)

    def report(self, path):
        with self.lock:
            requests, connections = self.paths.get(path, [0, set()])
            return {"requests": requests, "connections": len(connections),
                    "closed": len(connections & self.closed)}


def result_document(value):
    return xmlrpc.client.dumps((value,), methodresponse=True).encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The header and the body go out as two writes: with Nagle's algorithm the body would wait for
    # the client's delayed acknowledgement on a kept connection, 40 ms a call.
    disable_nagle_algorithm = True
    directory = "."
    seen = Seen()

    def setup(self):
        super().setup()
        self.number = self.seen.connection_number()
        self.requests_here = 0

    def finish(self):
        try:
            super().finish()
        finally:
            self.seen.close(self.number)

    def log_message(self, *args):
        pass

    def read_body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def answer(self, code, body, reason=None, keep_open=False, extra=()):
        self.send_response(code, reason)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        if not keep_open:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = not keep_open

    def reset(self):
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def drain(self, seconds=10):
        """Reads whatever the client still sends until it closes (or `seconds` pass)."""
        end = time.monotonic() + seconds
        self.connection.settimeout(0.2)
        while time.monotonic() < end:
            try:
                if not self.connection.recv(65536):
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    def do_POST(self):
        parts = self.path.strip("/").split("/")
        route = parts[0]
        self.requests_here += 1
        if route != "seen":
            self.seen.request(self.path, self.number)
        if route == "reset":
            self.reset()
            return
        self.read_body()
        later = self.requests_here > 1
        if route == "seen":
            self.answer(200, result_document(self.seen.report("/" + "/".join(parts[1:]))))
        elif route == "headers":
            self.answer(200, result_document(str(self.headers)))
        elif route in ("idle-close", "idle-408"):
            self.answer(200, RESPONSE, keep_open=True)
            if route == "idle-408":
                time.sleep(0.1)
                send_raw(self, b"HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            # The end of stream goes out now, before /seen tells of the close.
            self.connection.shutdown(socket.SHUT_WR)
            self.seen.close(self.number)
            if route == "idle-408":
                self.drain()
            self.close_connection = True
        elif route in ("drop-second", "reset-second") and later:
            if route == "reset-second":
                self.reset()
            self.close_connection = True
        elif route == "cut-second" and later:
            kind = parts[1]
            head = (b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n" % len(RESPONSE))
            start = {"status": head[:12], "header": head[:30], "interim": b"HTTP/1.1 100 Continue\r\n\r\n",
                     "body": head + RESPONSE[:len(RESPONSE) // 2]}[kind]
            send_raw(self, start)
            self.close_connection = True
        elif route in ("drop-second", "reset-second", "cut-second"):
            self.answer(200, RESPONSE, keep_open=True)
        elif route == "says-close":
            version = parts[1]
            send_raw(self, b"HTTP/%s 200 OK\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n%s\r\n%s"
                     % (version.encode(), len(RESPONSE), b"Connection: close\r\n" if version == "1.1" else b"",
                        RESPONSE))
            self.close_connection = False
        elif route == "status":
            self.answer(int(parts[1]), b"nope", urllib.parse.unquote("/".join(parts[2:])))
        elif route == "file":
            with open(os.path.join(self.directory, parts[1]), "rb") as f:
                self.answer(200, f.read())
        elif route == "raw":
            with open(os.path.join(self.directory, parts[1]), "rb") as f:
                self.wfile.write(f.read())
            self.wfile.flush()
            self.close_connection = True
        elif route == "redirect":
            self.answer(302, b"moved", extra=[("Location", "/RPC2")])
        elif route == "stall":
            time.sleep(float(parts[1]))
            self.close_connection = True
        elif route == "drip":
            pieces, gap = int(parts[1]), float(parts[2]) / 1000.0
            self.send_response(200)
            self.send_header("Content-Length", str(len(RESPONSE)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.flush()
            step = -(-len(RESPONSE) // pieces)
            for start in range(0, len(RESPONSE), step):
                time.sleep(gap)
                self.wfile.write(RESPONSE[start:start + step])
                self.wfile.flush()
            self.close_connection = True
        elif route == "short":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(RESPONSE[:10])
            self.wfile.flush()
            self.close_connection = True
        elif route == "keepalive":
            self.answer(200, RESPONSE, keep_open=True)
        elif route == "chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            for start in range(0, len(RESPONSE), 17):
                piece = RESPONSE[start:start + 17]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            self.close_connection = True
        elif route == "continue":
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
            self.answer(200, RESPONSE)
        elif route in ("trickle", "trickle-body"):
            gap = float(parts[1]) / 1000.0
            head = (b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                    % len(RESPONSE))
            if route == "trickle-body":
                send_raw(self, head)
                head = b""
            data = head + RESPONSE
            for index in range(len(data)):
                time.sleep(gap)
                if not send_raw(self, data[index:index + 1]):
                    break
            self.close_connection = True
        elif route == "continue-forever":
            gap = float(parts[1]) / 1000.0
            while send_raw(self, b"HTTP/1.1 100 Continue\r\n\r\n"):
                time.sleep(gap)
            self.close_connection = True
        elif route == "big":
            size = int(parts[1])
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(RESPONSE[:size])
            left = size - min(size, len(RESPONSE))
            block = b" " * 65536
            while left > 0:
                n = min(left, len(block))
                self.wfile.write(block[:n])
                left -= n
            self.close_connection = True
        else:
            self.answer(404, b"unknown route")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port-file", help="write the port number to this file once listening")
    parser.add_argument("--dir", default=".", help="folder of the bodies served under /file/")
    args = parser.parse_args()
    Handler.directory = args.dir
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    return announce_and_serve(server, args.port_file)


if __name__ == "__main__":
    sys.exit(main())
