#!/usr/bin/env python3
"""Runs one framed (or plain) compression or decompression through the C library, for timing
whole processes from outside: bench/studies/framed-engine.py calls it.

    python3 bench/studies/frame_run.py LIBZARVO compress|decompress IN OUT [--option N] [--threads N]
        [--block BYTES] [--profile A|B] [--plain] [--memlimit BYTES] [--cancel-after SECONDS]

Prints one JSON line: the status, bytes read and written, the call's seconds, and with
--cancel-after the delay between the progress callback's first non-zero return (the first call
at or after that many seconds) and the call's return. The structs and prototypes are the Python
package's (python/zarvo/_library.py of this checkout), loaded over LIBZARVO; importing the package
adds about 0.05 s to the start of each process (an empty input: 0.21 s against 0.16 s).
"""
import argparse
import ctypes
import json
import os
import sys
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]


def load_library(path):
    """The Python package's declarations of the C interface (of this checkout), over the library at
    path: the structs are the ones the tests check against the header."""
    os.environ["ZARVO_LIBRARY"] = os.path.abspath(path)
    sys.dont_write_bytecode = True  # imported from the source tree: no cache folder there
    sys.path.insert(0, str(SOURCE_DIR / "python"))
    from zarvo import _library
    return _library


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("lib")
    ap.add_argument("direction", choices=["compress", "decompress"])
    ap.add_argument("input")
    ap.add_argument("output")
    ap.add_argument("--option", type=int, default=6)
    ap.add_argument("--threads", type=int, default=0)
    ap.add_argument("--block", type=int, default=0)
    ap.add_argument("--profile", choices=["A", "B"])
    ap.add_argument("--plain", action="store_true")
    ap.add_argument("--memlimit", type=int, default=0)
    ap.add_argument("--cancel-after", type=float)
    a = ap.parse_args()
    zarvo = load_library(a.lib)
    lib = zarvo.lib
    params = zarvo.Params()
    lib.zarvo_params_init(ctypes.byref(params))
    if params.size != ctypes.sizeof(zarvo.Params):  # a library older or newer than this checkout
        sys.exit(f"zarvo_params is {params.size} bytes in the library, {ctypes.sizeof(zarvo.Params)} here")
    params.option = a.option
    params.threads = a.threads
    params.block_bytes = a.block
    params.memlimit = a.memlimit
    params.framed = 0 if a.plain else 1
    if a.profile:
        params.profile = 0 if a.profile == "A" else 1
    damage = zarvo.Damage()
    params.damage = ctypes.pointer(damage)
    state = {"stopped_at": None, "calls": 0}
    start = time.monotonic()

    def report(_opaque, _done, _total):
        state["calls"] += 1
        if a.cancel_after is not None and time.monotonic() - start >= a.cancel_after:
            if state["stopped_at"] is None:
                state["stopped_at"] = time.monotonic()
            return 1
        return 0

    callback = zarvo.REPORT_FN(report)
    if a.cancel_after is not None:
        params.report = callback
    read, written = ctypes.c_uint64(0), ctypes.c_uint64(0)
    function = lib.zarvo_compress2_file if a.direction == "compress" else lib.zarvo_decompress2_file
    status = function(ctypes.byref(params), a.input.encode(), a.output.encode(), ctypes.byref(read),
                      ctypes.byref(written))
    end = time.monotonic()
    result = {"status": lib.zarvo_status_string(status).decode(), "code": status, "read": read.value,
              "written": written.value, "seconds": round(end - start, 3), "report_calls": state["calls"]}
    if state["stopped_at"] is not None:
        result["cancel_delay"] = round(end - state["stopped_at"], 4)
    if damage.reason:
        result["damage"] = [damage.block, damage.offset, damage.reason.decode()]
    print(json.dumps(result))
    return 0 if status == 0 or (a.cancel_after is not None and status == 16) else 1


if __name__ == "__main__":
    sys.exit(main())
