"""Output files that appear under their names only once complete, as the zarvo program writes
them: into a temporary file beside the final one, renamed into place after success, so that a
failure, Ctrl-C or a lost worker leaves nothing under the final name and an existing file there
untouched."""

from __future__ import annotations

import builtins
import errno
import os
import re
import secrets
import stat
from typing import IO, Any, Optional, cast

from ._errors import SameFileError, WriteError, status_text, system_failure_class

_LINK_HOPS = 40  # Linux's limit on the links one lookup follows
_TEMPORARY_NAME = re.compile(r"\.(.+)\.[0-9a-f]{8}")  # ".NAME.XXXXXXXX", as Output makes them


def final_name_of(name: str) -> Optional[str]:
    """The name a temporary file of this module's stands for, or None for any other name."""
    match = _TEMPORARY_NAME.fullmatch(name)
    return match.group(1) if match else None


def _write_failure(path: str, error: OSError) -> WriteError:
    """The system's error on the output, as the WriteError subclass of its errno."""
    message = "%s: %s" % (path, error.strerror or error)
    failure: WriteError = system_failure_class(WriteError, error.errno)(message, error.errno, path)
    return failure


def names_descriptor(path: str) -> bool:
    """Whether path, through its symbolic links, names an open descriptor of this process
    (/dev/stdout, /dev/fd/N, /proc/self/fd/N): written where it points, never replaced, since
    replacing the file behind it would drop what the descriptor's owner wrote there."""
    descriptors = os.path.realpath("/proc/self/fd")
    current = path
    for _ in range(_LINK_HOPS):
        folder, name = os.path.split(current)
        # The last link is not followed: it leads to the file behind the descriptor.
        if name.isascii() and name.isdigit() and os.path.realpath(folder or ".") == descriptors:
            return True
        if not os.path.islink(current):
            return False
        current = os.path.join(folder, os.readlink(current))
    return False


class Output:
    """One output on its way to its final name. mode "w" replaces what the name holds, "x" fails
    where it holds anything (also when it appears while writing), "a" appends to it.

    path is where to write: for "w" and "x" a new file ".NAME.XXXXXXXX" in NAME's folder (NAME is
    the file a symbolic link points to); a name that holds something a rename cannot replace (a
    folder, a device, a pipe, a descriptor such as /dev/stdout) is written in place.
    commit() gives the new file the mode of the file it replaces (a new name: what the umask lets
    through) and renames it; discard(), or leaving a with block without commit(), removes it. "a"
    writes to the file itself, and discard() cuts it back to its size before (or removes it when
    it created it)."""

    def __init__(self, name: Any, mode: str = "w") -> None:
        self.name = os.fsdecode(os.fspath(name))   # for messages: the name the caller gave
        self.mode = mode
        self.file: Optional[IO[bytes]] = None
        self.temporary = False
        self.target = self.name                    # what commit() replaces
        self._replaced_mode: Optional[int] = None
        self._appended_from = -1                   # "a": the size before, or -1 when created
        self._done = False
        self.path = self.name                      # where the bytes go
        try:
            self._prepare()
        except OSError as error:
            raise _write_failure(self.name, error) from None

    def _prepare(self) -> None:
        if self.mode == "a":
            try:
                self.file = builtins.open(self.name, "xb")
            except FileExistsError:
                self.file = builtins.open(self.name, "ab")
                self._appended_from = self.file.seek(0, os.SEEK_END)
            return
        if self.mode == "x" and os.path.lexists(self.name):
            raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), self.name)
        if names_descriptor(self.name):
            return
        target = os.path.realpath(self.name) if os.path.islink(self.name) else self.name
        try:
            status = os.stat(target)
        except FileNotFoundError:
            status = None
        if status is not None and not stat.S_ISREG(status.st_mode):
            return  # in place: the open or the library reports a folder
        if status is not None:
            if not os.access(target, os.W_OK):
                # Replacing would pass over what opening it would have refused.
                raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), self.name)
            self._replaced_mode = stat.S_IMODE(status.st_mode)
        folder, base = os.path.split(target)
        # A new name is made as open() makes a file (the umask applies); one that replaces a file
        # stays private until it takes that file's mode.
        creation_mode = 0o666 if status is None else 0o600
        for _ in range(100):
            path = os.path.join(folder, ".%s.%s" % (base, secrets.token_hex(4)))
            try:
                descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, creation_mode)
            except FileExistsError:
                continue
            self.file = os.fdopen(descriptor, "wb")
            self.path = path
            self.target = target
            self.temporary = True
            return
        raise FileExistsError(errno.EEXIST, "no free temporary name", os.path.join(folder, "." + base))

    def open(self) -> IO[bytes]:
        """The file to write (opened in place where the output is not replaced)."""
        if self.file is None:
            try:
                self.file = cast(IO[bytes], builtins.open(self.path, self.mode + "b"))
            except OSError as error:
                raise _write_failure(self.name, error) from None
        return self.file

    def close_file(self) -> None:
        """Closes the file without committing (for a caller, such as the library, that writes
        the path itself)."""
        if self.file is not None:
            file, self.file = self.file, None
            file.close()

    def commit(self) -> None:
        """Closes the file and puts it under its final name; a failure removes it."""
        if self._done:
            return
        try:
            if self.temporary and self._replaced_mode is not None:
                if self.file is not None:
                    os.fchmod(self.file.fileno(), self._replaced_mode)
                else:
                    os.chmod(self.path, self._replaced_mode)
            self.close_file()
            if self.temporary:
                self._place()
        except OSError as error:
            self.discard()
            raise _write_failure(self.name, error) from None
        except BaseException:
            self.discard()
            raise
        self._done = True

    def _place(self) -> None:
        if self.mode != "x":
            os.rename(self.path, self.target)
            return
        try:
            # A link fails where the name has appeared meanwhile; a rename would replace it.
            os.link(self.path, self.target)
        except FileExistsError:
            raise
        except OSError:
            if os.path.lexists(self.target):  # a file system without links
                raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), self.name) from None
            os.rename(self.path, self.target)
            return
        os.unlink(self.path)

    def discard(self) -> None:
        """Removes what was written: the temporary file, or what was appended."""
        if self._done:
            return
        self._done = True
        try:
            if self.mode == "a" and self.file is not None and self._appended_from >= 0:
                self.file.truncate(self._appended_from)
        except OSError:
            pass  # the failure under way says more than this one
        finally:
            try:
                self.close_file()
            except OSError:
                pass
        if self.temporary or self.mode == "a" and self._appended_from < 0:
            try:
                os.unlink(self.path)
            except OSError:
                pass

    def __enter__(self) -> "Output":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.discard()


def library_output(input_path: Any, output_path: Any) -> Output:
    """The output of a library call between two paths, which the library opens by its path: the
    file is closed, and the check the library cannot make against a temporary name is made here
    (the output is not the input under any name)."""
    output = Output(output_path)
    if output.temporary:
        try:
            same = os.path.samestat(os.stat(input_path), os.stat(output.target))
        except OSError:
            same = False  # no input: the library says so
        if same:
            output.discard()
            raise SameFileError(status_text(SameFileError.status))
    output.close_file()
    return output
