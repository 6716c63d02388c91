"""Finds the zarvo shared library and declares its C interface for ctypes.

Where the library is looked for, first hit wins:
  1. the file named by the environment variable ZARVO_LIBRARY;
  2. the file recorded by CMake in _location.py, which exists only in the copy of this package that
     a build tree holds or that cmake --install put under its prefix;
  3. PREFIX/lib/libzarvo.so.1 when this package lies in PREFIX/lib/pythonX.Y/site-packages/
     (pip install --prefix PREFIX beside cmake --install --prefix PREFIX);
  4. the system's loader, by the library's soname (LD_LIBRARY_PATH, the ldconfig cache, /usr/lib).
"""

import ctypes
import os

SONAME = "libzarvo.so.1"
_package_dir = os.path.dirname(os.path.abspath(__file__))


def _candidates():
    override = os.environ.get("ZARVO_LIBRARY")
    if override:
        yield override
        return  # an explicit choice is not second-guessed
    try:
        from . import _location
    except ImportError:
        pass
    else:
        yield os.path.normpath(os.path.join(_package_dir, _location.LIBRARY))
    yield os.path.normpath(os.path.join(_package_dir, "..", "..", "..", SONAME))
    yield SONAME


def _load():
    tried = []
    for candidate in _candidates():
        if os.sep in candidate and not os.path.exists(candidate):
            tried.append(candidate + " (no such file)")
            continue
        try:
            return ctypes.CDLL(candidate, use_errno=True)
        except OSError as error:
            tried.append("%s (%s)" % (candidate, error))
    raise ImportError("the zarvo library was not found; set ZARVO_LIBRARY to its path. Tried: " + "; ".join(tried))


lib = _load()

READ_FN = ctypes.CFUNCTYPE(ctypes.c_ssize_t, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
WRITE_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
PROGRESS_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint64)
NO_PROGRESS = PROGRESS_FN()  # the null pointer

_u64_p = ctypes.POINTER(ctypes.c_uint64)
_size_p = ctypes.POINTER(ctypes.c_size_t)
_void_pp = ctypes.POINTER(ctypes.c_void_p)
_int = ctypes.c_int

_prototypes = {
    "zarvo_status_string": (ctypes.c_char_p, [_int]),
    "zarvo_version_string": (ctypes.c_char_p, []),
    "zarvo_memory_bytes": (ctypes.c_uint64, [_int, _int]),
    "zarvo_compress_bound": (ctypes.c_size_t, [ctypes.c_size_t]),
    "zarvo_compress_alloc": (_int, [_int, _int, ctypes.c_char_p, ctypes.c_size_t, _void_pp, _size_p]),
    "zarvo_decompress_alloc": (_int, [_int, ctypes.c_char_p, ctypes.c_size_t, _void_pp, _size_p]),
    "zarvo_decompressed_size": (_int, [ctypes.c_char_p, ctypes.c_size_t, _u64_p]),
    "zarvo_free": (None, [ctypes.c_void_p]),
    "zarvo_compress_stream": (_int, [_int, _int, ctypes.c_uint64, READ_FN, WRITE_FN, PROGRESS_FN, ctypes.c_void_p]),
    "zarvo_decompress_stream": (_int, [_int, READ_FN, WRITE_FN, PROGRESS_FN, ctypes.c_void_p]),
    "zarvo_compress_file": (
        _int,
        [_int, _int, ctypes.c_char_p, ctypes.c_char_p, PROGRESS_FN, ctypes.c_void_p, _u64_p, _u64_p],
    ),
    "zarvo_decompress_file": (
        _int,
        [_int, ctypes.c_char_p, ctypes.c_char_p, PROGRESS_FN, ctypes.c_void_p, _u64_p, _u64_p],
    ),
}
for _name, (_result, _arguments) in _prototypes.items():
    _function = getattr(lib, _name)
    _function.restype = _result
    _function.argtypes = _arguments
