#!/usr/bin/env python3
"""Baselines for the XML-RPC benchmark, measured with Python's own xmlrpc.client and base64.

Every figure is the median of RUNS timed runs after one untimed warm-up run, as the C++ side
measures its own.

  docs DIR RUNS          writes the benchmark documents (methodResponse, as Python writes them) into
                         DIR and prints "name bytes seconds" for xmlrpc.client.loads of each
  base64 FILE RUNS       prints "encode bytes seconds" and "decode bytes seconds" for the bytes of FILE
  calls URI COUNT RUNS   prints the calls per second of COUNT sequential echo calls through one
                         ServerProxy (which keeps its connection when the server allows it)
"""
import base64
import datetime
import os
import statistics
import sys
import time
import xmlrpc.client as xc

MB = 1000 * 1000


def median_seconds(action, runs):
    action()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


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


def docs(folder, runs):
    os.makedirs(folder, exist_ok=True)
    for kind in ("mixed", "datetime", "base64"):
        for mb in (1, 10):
            name = "%s-%dMB" % (kind, mb)
            text = document(kind, mb * MB)
            with open(os.path.join(folder, name + ".xml"), "w", encoding="utf-8") as f:
                f.write(text)
            seconds = median_seconds(lambda: xc.loads(text), runs)
            print(name, len(text.encode()), "%.6f" % seconds, flush=True)


def base64_figures(path, runs):
    with open(path, "rb") as f:
        data = f.read()
    text = base64.b64encode(data)
    print("encode", len(data), "%.6f" % median_seconds(lambda: base64.b64encode(data), runs))
    print("decode", len(data), "%.6f" % median_seconds(lambda: base64.b64decode(text), runs))


def calls(uri, count, runs):
    proxy = xc.ServerProxy(uri)

    def round_of_calls():
        for i in range(count):
            proxy.echo(i)

    print("%.1f" % (count / median_seconds(round_of_calls, runs)))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "docs":
        docs(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "base64":
        base64_figures(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 5 and sys.argv[1] == "calls":
        calls(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        print(__doc__)
        sys.exit(2)
