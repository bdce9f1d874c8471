#!/usr/bin/env python3
"""Baselines for the XML-RPC benchmark, measured with Python's own xmlrpc.client.

  docs DIR         writes the benchmark documents (methodResponse, as Python writes them) into DIR
                   and prints "name bytes seconds" for xmlrpc.client.loads of each (best of 3)
  calls URI COUNT  prints the calls per second of COUNT sequential echo calls through ServerProxy
"""
import datetime
import os
import sys
import time
import xmlrpc.client as xc

MB = 1000 * 1000


def mixed(i):
    return {"id": i, "name": "scan-%d & <x>" % i, "ratio": i * 0.5, "ok": i % 2 == 0,
            "when": xc.DateTime(datetime.datetime(2015, 11, 3, 14, 5, i % 60)), "tags": ["a", "b\u00e9"]}


def dated(i):
    return xc.DateTime(datetime.datetime(2000 + i % 30, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60))


def document(kind, size):
    if kind == "base64":
        return xc.dumps((xc.Binary(os.urandom(size * 3 // 4 - 200)),), methodresponse=True)
    make = mixed if kind == "mixed" else dated
    per_item = len(xc.dumps(([make(i) for i in range(100)],), methodresponse=True)) / 100
    return xc.dumps(([make(i) for i in range(int(size / per_item))],), methodresponse=True)


def docs(folder):
    os.makedirs(folder, exist_ok=True)
    for kind in ("mixed", "datetime", "base64"):
        for mb in (1, 10):
            name = "%s-%dMB" % (kind, mb)
            text = document(kind, mb * MB)
            with open(os.path.join(folder, name + ".xml"), "w", encoding="utf-8") as f:
                f.write(text)
            best = None
            for _ in range(3):
                start = time.perf_counter()
                xc.loads(text)
                elapsed = time.perf_counter() - start
                best = elapsed if best is None else min(best, elapsed)
            print(name, len(text.encode()), "%.6f" % best, flush=True)


def calls(uri, count):
    proxy = xc.ServerProxy(uri)
    proxy.echo(0)
    start = time.perf_counter()
    for i in range(count):
        proxy.echo(i)
    print("%.1f" % (count / (time.perf_counter() - start)))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "docs":
        docs(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "calls":
        calls(sys.argv[2], int(sys.argv[3]))
    else:
        print(__doc__)
        sys.exit(2)
