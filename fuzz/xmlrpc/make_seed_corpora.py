#!/usr/bin/env python3
"""Writes the hand-made seed corpora of the HTTP and round-trip fuzz targets.

corpus-http: a selector byte, then a peer's raw answer. An even selector ("X") hands the answer to
XmlRpcClient; an odd one to the WinINet calls, read in pieces of ((selector >> 1) % 16) + 1 bytes
("W": 12 bytes, "!": 1 byte).

corpus-roundtrip: recipes for a value, read as roundtrip_fuzz.cpp reads them: a route byte (0 call,
1 response, 2 fault), the method name, then the value (see Value below).
"""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))

BODY = (b"<?xml version=\"1.0\"?>\n<methodResponse><params><param><value><struct><member><name>lines"
        b"</name><value><i4>551</i4></value></member></struct></value></param></params></methodResponse>\n")
FAULT = (b"<?xml version='1.0'?>\n<methodResponse>\n<fault>\n<value><struct>\n<member>\n<name>faultCode</name>\n"
         b"<value><int>4</int></value>\n</member>\n<member>\n<name>faultString</name>\n"
         b"<value><string>device busy</string></value>\n</member>\n</struct></value>\n</fault>\n</methodResponse>\n")


def length_delimited(status, body, version=b"HTTP/1.1", extra=b""):
    return (version + b" " + status + b"\r\nContent-Type: text/xml\r\nContent-Length: "
            + str(len(body)).encode() + b"\r\n" + extra + b"\r\n" + body)


def chunked(body, piece):
    out = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
    for start in range(0, len(body), piece):
        part = body[start:start + piece]
        out += b"%x;ext=1\r\n%s\r\n" % (len(part), part)
    return out + b"0\r\nX-Trailer: yes\r\n\r\n"


http_seeds = {
    "length": b"X" + length_delimited(b"200 OK", BODY),
    "chunked": b"X" + chunked(BODY, 17),
    "continue": b"X" + b"HTTP/1.1 100 Continue\r\n\r\n" + length_delimited(b"200 OK", BODY),
    "not-found": b"X" + length_delimited(b"404 Not Found", b"<html><body>Object not found</body></html>"),
    "redirect": b"X" + length_delimited(b"302 Found", b"moved", extra=b"Location: /RPC2\r\n"),
    "until-close": b"X" + b"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + BODY,
    "cut-body": b"X" + length_delimited(b"200 OK", BODY)[:-60],
    "cut-header": b"X" + b"HTTP/1.1 200 OK\r\nContent-Le",
    "empty-body": b"X" + length_delimited(b"200 OK", b""),
    "fault": b"X" + length_delimited(b"200 OK", FAULT, version=b"HTTP/1.0"),
    "calls-chunked": b"W" + chunked(BODY, 5),
    "calls-interim-bytewise": b"!" + b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
    + length_delimited(b"200 OK", BODY),
    "calls-server-error": b"W" + length_delimited(b"500 Scanner on fire", b"<html>oops</html>"),
    "switching": b"X" + b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n" + BODY,
    "no-content": b"W" + b"HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n" + BODY,
    "length-and-chunked": b"X" + chunked(BODY, 64).replace(b"Connection: close", b"Content-Length: 3"),
    "two-lengths": b"X" + length_delimited(b"200 OK", BODY, extra=b"Content-Length: 12\r\n"),
    "folded-header": b"X" + length_delimited(b"200 OK", BODY, extra=b"X-Long: a\r\n  b\r\n"),
}


class Value:
    """A recipe in the byte order the round-trip target reads it: arrays of at most 4 elements,
    structs of at most 3 members, names of at most 12 bytes, strings of at most 40."""

    @staticmethod
    def text(data):
        return bytes([len(data)]) + data

    @staticmethod
    def int(n):
        return b"\x00" + struct.pack(">i", n)

    @staticmethod
    def boolean(flag):
        return b"\x01" + (b"\x01" if flag else b"\x00")

    @staticmethod
    def double(x):
        return b"\x02" + struct.pack(">d", x)

    @staticmethod
    def string(data):
        return b"\x03" + Value.text(data)

    @staticmethod
    def datetime(year, month_index, day, hour, minute, second):
        return b"\x04" + struct.pack(">I", year) + bytes([month_index, day, hour, minute, second])

    @staticmethod
    def base64(data):
        # Each byte is written, then XORed with the next: a zero after it keeps it as it is.
        return b"\x05" + Value.text(data) + bytes(len(data))

    @staticmethod
    def nil():
        return b"\x06"

    @staticmethod
    def array(*elements):
        return b"\x07" + bytes([len(elements)]) + b"".join(elements)

    @staticmethod
    def struct(*members):
        return b"\x09" + bytes([len(members)]) + b"".join(Value.text(name) + value for name, value in members)

    @staticmethod
    def invalid():
        return b"\x0a"


V = Value
deep = V.int(1)
for _ in range(102):
    deep = V.array(deep)
roundtrip_seeds = {
    "call-list": b"\x00" + V.text(b"mc.command") + V.array(
        V.int(-5), V.string(b"  leading blanks & <tags>"), V.struct((b"k", V.double(3.14159)), (b"n", V.nil())),
        V.array(V.boolean(True), V.base64(b"\x01\x02\xfe\xff ok"))),
    "call-one-string": b"\x00" + V.text(b"CCamera.open_device") + V.string(b"caf\xc3\xa9 \x80 tab\tend"),
    "response-struct": b"\x01" + V.text(b"") + V.struct(
        (b" spaced name", V.array(V.datetime(2015, 10, 3, 14, 5, 9), V.string(b""))),
        (b"empty", V.array()), (b"inner", V.struct())),
    "fault": b"\x02" + V.text(b"") + V.struct((b"faultCode", V.int(4)), (b"faultString", V.string(b"device busy"))),
    "invalid-inside": b"\x01" + V.text(b"") + V.array(V.int(1), V.invalid()),
    "too-deep": b"\x00" + V.text(b"deep") + deep,
}

for folder, seeds in (("corpus-http", http_seeds), ("corpus-roundtrip", roundtrip_seeds)):
    out = os.path.join(here, folder)
    os.makedirs(out, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    print("corpus written to", out)
sys.exit(0)
