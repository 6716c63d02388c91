"""python3 -m zarvo: a small command line with the zarvo program's options where it has them.

    python3 -m zarvo [-0..-9] FILE...     compress each FILE into FILE.zv (the framed format)
    python3 -m zarvo -d FILE.zv...        decompress each into FILE
    python3 -m zarvo -c FILE... > out     to standard output, one after the other
    python3 -m zarvo -o OUT FILE          into OUT (one input only; "-" is standard output)
    python3 -m zarvo [-d] < in > out      from standard input to standard output (also FILE "-")

As the program does: inputs are always kept (-k says so); a folder, a symbolic link, a file that
is not a regular one, a file already ending in .zv when compressing and one without it when
decompressing to its own name are skipped with a warning; an existing output is an error, and so
is compressed data to or from a terminal, unless -f is given; an output appears under its name only
once it is complete. Exit status 0, 1 for an error, 2 when a file was skipped with a warning.
"""

from __future__ import annotations

import argparse
import os
import stat
import sys
import tempfile
from typing import IO, Callable, List, NoReturn, Optional, Tuple

import zarvo

_PROGRAM = "python3 -m zarvo"
_SUFFIX = ".zv"
# The compressed suffixes and what each restores to, as the program knows them; -S adds one.
_KNOWN_SUFFIXES = ((_SUFFIX, ""), (".tzv", ".tar"))
_THREADS_MAX = 4096


def _threads(text: str) -> int:
    try:
        count = int(text)
    except ValueError:
        count = -1
    if not 0 <= count <= _THREADS_MAX:
        raise argparse.ArgumentTypeError("%s: threads must be a number from 0 to %d" % (text, _THREADS_MAX))
    return count


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> "NoReturn":
        """A usage error exits with 1, as the program's do (2 means a warning here)."""
        self.print_usage(sys.stderr)
        self.exit(1, "%s: %s\n" % (self.prog, message))


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=_PROGRAM, usage="%(prog)s [OPTION]... [FILE]...",
        description="Compress each FILE into FILE.zv, or with -d restore FILE.zv into FILE, as the zarvo program "
                    "does. With no FILE, or when FILE is -, read standard input and write standard output.")
    for option in range(10):
        parser.add_argument("-%d" % option, dest="option", action="store_const", const=option, default=6,
                            help="memory option 0..9 (-0 ... -9; default 6)" if option == 0 else argparse.SUPPRESS)
    parser.add_argument("-z", "--compress", dest="decompress", action="store_false", default=False,
                        help="compress (the default)")
    parser.add_argument("-d", "--decompress", action="store_true", help="decompress")
    parser.add_argument("-c", "--stdout", action="store_true", help="write to standard output")
    parser.add_argument("-o", dest="output", metavar="FILE", help="write to FILE (one input only; - is standard "
                                                                 "output)")
    parser.add_argument("-k", "--keep", action="store_true", help="keep the input (always done)")
    parser.add_argument("-f", "--force", action="store_true",
                        help="overwrite outputs, read links and special files, compress a file that already "
                             "ends in .zv, write compressed data to a terminal or read it from one")
    parser.add_argument("-T", "--threads", type=_threads, default=0, metavar="N",
                        help="threads, 0..4096 (default 0: every processor the process may use)")
    parser.add_argument("-p", "--profile", choices=("a", "b"), default=None,
                        help="model profile: a (default for compressing) or b; needed to read plain data")
    parser.add_argument("-S", "--suffix", metavar=".SUF", default=None,
                        help="the suffix of compressed files (default .zv; .tzv restores to .tar)")
    parser.add_argument("--plain", action="store_true", help="write the plain format of zarvo-a / zarvo-b")
    parser.add_argument("--verified-output", action="store_true",
                        help="decompressing, write a block only once its checksum holds (default: as it decodes)")
    parser.add_argument("files", nargs="*", metavar="FILE", help="files to (de)compress; none or -: standard input")
    return parser


class _Skipped(Exception):
    """A file left alone with a warning (exit status 2)."""


class _Failed(Exception):
    """A file that could not be done: an error (exit status 1)."""


def _display_name(name: str) -> str:
    return "(stdin)" if name == "-" else name


def _message(name: str, error: BaseException) -> str:
    """The error as the program words it: NAME: reason."""
    if isinstance(error, OSError) and isinstance(error, zarvo.Error):
        return str(error)  # already "PATH: reason", with the path it concerns
    if isinstance(error, zarvo.ProfileNeededError):
        return "%s: %s: give --profile=a for a file of zarvo-a, --profile=b for one of zarvo-b" % (
            _display_name(name), error)
    if isinstance(error, zarvo.Error):
        return "%s: %s" % (_display_name(name), error)
    if isinstance(error, OSError) and error.strerror:
        return "%s: %s" % (_display_name(name) if error.filename is None else error.filename, error.strerror)
    return "%s: %s" % (_display_name(name), error)


def _suffixes(arguments: argparse.Namespace) -> List[Tuple[str, str]]:
    """The known compressed suffixes, the one of -S first (it is only stripped)."""
    if not arguments.suffix:
        return list(_KNOWN_SUFFIXES)
    # Stripped with nothing in its place, even where it is one of the known ones.
    return [(arguments.suffix, "")] + [known for known in _KNOWN_SUFFIXES if known[0] != arguments.suffix]


def _suffix_of(arguments: argparse.Namespace, name: str) -> Optional[Tuple[str, str]]:
    """The longest known suffix name ends in, or None."""
    found = [suffix for suffix in _suffixes(arguments) if name.endswith(suffix[0])]
    return max(found, key=lambda suffix: len(suffix[0])) if found else None


def _restored_name(arguments: argparse.Namespace, name: str) -> str:
    """The name a compressed file restores to, or "" where it has no known suffix or nothing before it."""
    suffix = _suffix_of(arguments, name)
    if suffix is None or len(os.path.basename(name)) <= len(suffix[0]):
        return ""
    return name[: -len(suffix[0])] + suffix[1]


def _suffix_list(arguments: argparse.Namespace) -> str:
    """".zv or .tzv", ".foo, .zv or .tzv", as the program's messages list them."""
    names = [suffix for suffix, _ in _suffixes(arguments)]
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " or " + names[-1]


def _check_input(arguments: argparse.Namespace, name: str) -> None:
    """The program's checks of an input file, before anything is read or written."""
    try:
        found = os.lstat(name)
    except OSError as error:
        raise _Failed("%s: %s" % (name, error.strerror)) from None
    if stat.S_ISDIR(found.st_mode):
        raise _Skipped("%s: is a directory, skipped" % name)
    if stat.S_ISLNK(found.st_mode) and not arguments.force:
        raise _Skipped("%s: is a symbolic link, skipped (-f follows it)" % name)
    if not stat.S_ISLNK(found.st_mode) and not stat.S_ISREG(found.st_mode) and not arguments.force:
        raise _Skipped("%s: is not a regular file, skipped (-f reads it)" % name)
    compressed = _suffix_of(arguments, name)
    if not arguments.decompress and compressed is not None and not arguments.force:
        raise _Skipped("%s: already has the %s suffix, skipped (-f compresses it)" % (name, compressed[0]))
    named_output = arguments.stdout or arguments.output is not None
    if arguments.decompress and not named_output and not _restored_name(arguments, name):
        raise _Skipped("%s: unknown suffix, skipped (not %s; -o FILE names the output, -S .SUF the suffix)" % (
            name, _suffix_list(arguments)))
    if os.path.isdir(name):  # through a link that -f follows
        raise _Skipped("%s: is a directory, skipped" % name)


def _write_complete(target: str, write: Callable[[IO[bytes]], None]) -> None:
    """Runs write on a temporary file beside target, renamed to target once write has returned."""
    folder = os.path.dirname(target) or "."
    handle, temporary = tempfile.mkstemp(prefix="." + os.path.basename(target) + ".", dir=folder)
    try:
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(temporary, 0o666 & ~mask)  # as a file the program creates, not mkstemp's 0600
        with os.fdopen(handle, "wb") as output:
            write(output)
        os.replace(temporary, target)
    except BaseException:
        os.unlink(temporary)
        raise


def _code(arguments: argparse.Namespace, source: IO[bytes], target: IO[bytes]) -> None:
    """(De)compresses one open input into one open output."""
    threads, profile = arguments.threads, arguments.profile
    if arguments.decompress:
        zarvo.decompress_stream(source, target, profile, threads=threads, verified_output=arguments.verified_output)
    elif arguments.plain:  # the plain header records the size first
        target.write(zarvo.compress(source.read(), arguments.option, profile or "a", threads=threads, framed=False))
    else:
        zarvo.compress_stream(source, target, None, arguments.option, profile or "a", threads=threads)


def _run(arguments: argparse.Namespace, name: str) -> None:
    standard_input = name == "-"
    if not standard_input:
        _check_input(arguments, name)
    if arguments.decompress and standard_input and sys.stdin.isatty() and not arguments.force:
        raise _Failed("(stdin): compressed data not read from a terminal (-f reads it)")
    to_stdout = arguments.stdout or arguments.output == "-" or standard_input and arguments.output is None
    if to_stdout:
        if not arguments.decompress and sys.stdout.isatty() and not arguments.force:
            raise _Failed("(stdout): compressed data not written to a terminal (-f writes it)")
        try:
            if standard_input:
                _code(arguments, sys.stdin.buffer, sys.stdout.buffer)
            else:
                with open(name, "rb") as source:
                    _code(arguments, source, sys.stdout.buffer)
        except zarvo.DamagedWrittenError as error:
            # What was written stays on standard output: said as the zarvo program says it.
            raise _Failed("%s: %s (bytes of the block were already written)" % (_display_name(name), error)) from None
        sys.stdout.buffer.flush()
        return
    target = arguments.output or (name + (arguments.suffix or _SUFFIX) if not arguments.decompress
                                  else _restored_name(arguments, name))
    if os.path.lexists(target) and not arguments.force:
        raise _Failed("%s: File exists (-f overwrites it)" % target)
    if standard_input:
        _write_complete(target, lambda output: _code(arguments, sys.stdin.buffer, output))
    elif arguments.decompress:
        zarvo.decompress_file(name, target, arguments.profile, threads=arguments.threads,
                              verified_output=arguments.verified_output)
    else:
        zarvo.compress_file(name, target, arguments.option, arguments.profile or "a", threads=arguments.threads,
                            framed=not arguments.plain)


def main(argv: Optional[List[str]] = None) -> int:
    """Runs the command line on argv (default: sys.argv[1:]); returns the exit status."""
    parser = _parser()
    arguments = parser.parse_args(argv)
    files = arguments.files or ["-"]
    if arguments.output is not None and len(files) > 1:
        print("%s: -o takes one input file, not %d" % (_PROGRAM, len(files)), file=sys.stderr)
        return 1
    failed = warned = False
    try:
        for name in files:
            try:
                _run(arguments, name)
            except _Skipped as warning:
                print("%s: %s" % (_PROGRAM, warning), file=sys.stderr)
                warned = True
            except _Failed as error:
                print("%s: %s" % (_PROGRAM, error), file=sys.stderr)
                failed = True
            except (zarvo.Error, OSError, ValueError) as error:
                print("%s: %s" % (_PROGRAM, _message(name, error)), file=sys.stderr)
                failed = True
    except KeyboardInterrupt:
        return 130
    return 1 if failed else 2 if warned else 0


if __name__ == "__main__":
    sys.exit(main())
