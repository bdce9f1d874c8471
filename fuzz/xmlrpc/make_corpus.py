#!/usr/bin/env python3
"""Writes the seed corpus of the XML-RPC fuzz target: documents as Python's xmlrpc.client writes them.

Each file starts with a selector byte: "R" (even) for methodResponse reading, "S" (odd) for the
text and base64 helpers.
"""
import datetime
import os
import sys
import xmlrpc.client as xc

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus")
os.makedirs(out, exist_ok=True)

values = {
    "int": (-5,),
    "bool": (True,),
    "double": (3.14159,),
    "string": ("a&b<c>d \u00e9\u20ac",),
    "empty": ("",),
    "binary": (xc.Binary(bytes(range(256))),),
    "datetime": (xc.DateTime(datetime.datetime(2015, 11, 3, 14, 5, 9)),),
    "nested": ([1, [2.5, {"k": "v", "n": None}], {}, []],),
    "struct": ({"faultless": True, "list": ["x"] * 3},),
}
for name, params in values.items():
    doc = xc.dumps(params, methodresponse=True, allow_none=True)
    with open(os.path.join(out, "response-" + name), "wb") as f:
        f.write(b"R" + doc.encode())
with open(os.path.join(out, "fault"), "wb") as f:
    f.write(b"R" + xc.dumps(xc.Fault(4, "device busy"), methodresponse=True).encode())
with open(os.path.join(out, "html"), "wb") as f:
    f.write(b"R<html><head><title>404</title></head><body><html>Object not found</body></html>")
texts = {
    "text-escapes": b"a&amp;b&lt;&gt;&quot;&apos;&#039;&#233;&#x41;&#;&#0;&#99999999999;",
    "text-base64": b"QUJD\nQUI=QQ==QUJDQQ",
}
for name, data in texts.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(b"S" + data)
print("corpus written to", out)
sys.exit(0)
