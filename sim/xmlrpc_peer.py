#!/usr/bin/env python3
"""Python's stock XML-RPC server on 127.0.0.1, as the peer of the XML-RPC client's tests and benchmarks.

Methods: echo(x), echo_params(*args), fault(code, text), fail(text) (raises ValueError),
sample() (one value of every type Python sends), last_request() (body and Content-length
header of the call before this one, as the server received them).
"""
import argparse
import datetime
import socketserver
import sys
import threading
import xmlrpc.client
from xmlrpc.server import SimpleXMLRPCRequestHandler, SimpleXMLRPCServer

from loopback_peer import announce_and_serve


class RecordingHandler(SimpleXMLRPCRequestHandler):
    rpc_paths = ("/RPC2", "/")

    def decode_request_content(self, data):
        with self.server.history_lock:
            self.server.history.append((bytes(data), self.headers.get("Content-length", "")))
            del self.server.history[:-2]
        return super().decode_request_content(data)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, SimpleXMLRPCServer):
    daemon_threads = True


def sample():
    return {
        "true": True,
        "false": False,
        "negative": -2147483648,
        "positive": 2147483647,
        "double": -1.5e-3,
        "escaped": "a&b<c>d\"e'f",
        "utf8": "h\u00e9llo \u20ac",
        "empty": "",
        "bytes": xmlrpc.client.Binary(bytes(range(256))),
        "when": xmlrpc.client.DateTime(datetime.datetime(2015, 11, 3, 14, 5, 9)),
        "nested": [1, [2, [3, {"deep": ["x", None]}]], {}],
        "nil": None,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="TCP port (default: a free one)")
    parser.add_argument("--port-file", help="write the port number to this file once listening")
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), requestHandler=RecordingHandler, allow_none=True, logRequests=False)
    server.history = []
    server.history_lock = threading.Lock()

    def last_request():
        with server.history_lock:
            body, length = server.history[0] if len(server.history) == 2 else (b"", "")
        return {"body": xmlrpc.client.Binary(body), "content_length": length}

    def fault(code, text):
        raise xmlrpc.client.Fault(code, text)

    def fail(text):
        raise ValueError(text)

    server.register_function(lambda x: x, "echo")
    server.register_function(lambda *a: list(a), "echo_params")
    server.register_function(fault, "fault")
    server.register_function(fail, "fail")
    server.register_function(sample, "sample")
    server.register_function(last_request, "last_request")

    return announce_and_serve(server, args.port_file)


if __name__ == "__main__":
    sys.exit(main())
