"""python3 -m zarvo: a small command line in the manner of python3 -m gzip.

    python3 -m zarvo FILE...        compress each FILE into FILE.zv (the framed format)
    python3 -m zarvo -d FILE.zv...  decompress each into FILE
    python3 -m zarvo [-d] < in > out  from standard input to standard output

Inputs are left in place; an existing output is an error unless --force is given.
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import List, Optional

import zarvo

_SUFFIX = ".zv"


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python3 -m zarvo",
                                     description="A simple command line to compress and decompress with zarvo.")
    parser.add_argument("-d", "--decompress", action="store_true", help="decompress instead of compressing")
    parser.add_argument("-f", "--force", action="store_true", help="replace existing outputs")
    parser.add_argument("-o", "--option", type=int, default=6, choices=range(10), metavar="0..9",
                        help="memory option (default 6)")
    parser.add_argument("-p", "--profile", choices=("a", "b"), default=None,
                        help="model profile: a (default for compressing) or b; needed to read plain data")
    parser.add_argument("-T", "--threads", type=int, default=0, help="workers (default 0: every processor)")
    parser.add_argument("--plain", action="store_true", help="write the plain format of zarvo-a / zarvo-b")
    parser.add_argument("files", nargs="*", help="files to (de)compress; none: standard input to output")
    return parser


def _output_name(name: str, decompress: bool) -> str:
    if not decompress:
        return name + _SUFFIX
    if not name.endswith(_SUFFIX) or len(name) == len(_SUFFIX):
        raise ValueError("%s: unknown suffix (not %s)" % (name, _SUFFIX))
    return name[: -len(_SUFFIX)]


def main(argv: Optional[List[str]] = None) -> int:
    arguments = _parser().parse_args(argv)
    profile = arguments.profile
    failed = False
    try:
        if not arguments.files:
            if arguments.decompress:
                zarvo.decompress_stream(sys.stdin.buffer, sys.stdout.buffer, profile, threads=arguments.threads)
            elif arguments.plain:  # the plain header records the size first
                sys.stdout.buffer.write(zarvo.compress(sys.stdin.buffer.read(), arguments.option, profile or "a",
                                                       threads=arguments.threads, framed=False))
            else:
                zarvo.compress_stream(sys.stdin.buffer, sys.stdout.buffer, None, arguments.option, profile or "a",
                                      threads=arguments.threads)
            sys.stdout.buffer.flush()
            return 0
        for name in arguments.files:
            try:
                output = _output_name(name, arguments.decompress)
                if os.path.exists(output) and not arguments.force:
                    raise FileExistsError("%s: already exists (use --force to replace it)" % output)
                if arguments.decompress:
                    zarvo.decompress_file(name, output, profile, threads=arguments.threads)
                else:
                    zarvo.compress_file(name, output, arguments.option, profile or "a", threads=arguments.threads,
                                        framed=not arguments.plain)
            except (zarvo.Error, OSError, ValueError) as error:
                print("%s: %s" % (_parser().prog, error), file=sys.stderr)
                failed = True
    except (zarvo.Error, OSError, ValueError) as error:
        print("%s: %s" % (_parser().prog, error), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
