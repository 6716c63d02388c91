"""Finds the zarvo shared library and declares its C interface for ctypes.

Where the library is looked for, first hit wins:
  1. the file named by the environment variable ZARVO_LIBRARY;
  2. the file recorded by CMake in _location.py, which exists only in the copy of this package that
     a build tree holds or that cmake --install put under its prefix;
  3. the library folders of the prefix this package lies in, when it lies in
     PREFIX/lib/pythonX.Y/site-packages/ or PREFIX/lib/python3/dist-packages/ (pip install beside
     cmake --install under one prefix);
  4. the library folders of the interpreter's prefix and of its base prefix (a virtual environment
     made over the prefix cmake --install used), of /usr/local and of /usr, where ldconfig may not
     have looked yet;
  5. the system's loader, by the library's soname (LD_LIBRARY_PATH, the ldconfig cache, /usr/lib).
A prefix's library folders are lib/ (or the interpreter's platlibdir, lib64/ on some systems) and
Debian's multiarch folder lib/<triplet>/ (lib/x86_64-linux-gnu/, where CMake installs under /usr).
"""

from __future__ import annotations

import ctypes
import os
import sys
import sysconfig
from typing import Iterator, List

SONAME = "libzarvo.so.1"
_package_dir = os.path.dirname(os.path.abspath(__file__))


def _library_folders() -> List[str]:
    """The library folders of a prefix, relative to it."""
    folders = [getattr(sys, "platlibdir", "lib"), "lib"]
    multiarch = getattr(sys.implementation, "_multiarch", None) or sysconfig.get_config_var("MULTIARCH")
    if multiarch:
        folders.append(os.path.join("lib", multiarch))
    return list(dict.fromkeys(folders))


def _candidates() -> Iterator[str]:
    override = os.environ.get("ZARVO_LIBRARY")
    if override:
        yield override
        return  # an explicit choice is not second-guessed
    try:
        from . import _location  # type: ignore[attr-defined]
    except ImportError:
        pass
    else:
        yield os.path.normpath(os.path.join(_package_dir, _location.LIBRARY))
    # PREFIX/lib/pythonX.Y/site-packages/zarvo or PREFIX/lib/python3/dist-packages/zarvo
    package_prefix = os.path.normpath(os.path.join(_package_dir, "..", "..", "..", ".."))
    seen = set()
    for prefix in (package_prefix, sys.prefix, sys.base_prefix, "/usr/local", "/usr"):
        for folder in _library_folders():
            candidate = os.path.join(prefix, folder, SONAME)
            if candidate not in seen:
                seen.add(candidate)
                yield candidate
    yield SONAME


def _load() -> ctypes.CDLL:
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
REPORT_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint64)
REPORT_CODED_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint64, ctypes.c_uint64)

PROFILE_DEFAULT = -1


class Damage(ctypes.Structure):
    _fields_ = [("block", ctypes.c_uint64), ("offset", ctypes.c_uint64), ("reason", ctypes.c_char_p),
                ("memory_bytes", ctypes.c_uint64)]


class Params(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("profile", ctypes.c_int),
        ("option", ctypes.c_int),
        ("framed", ctypes.c_int),
        ("block_bytes", ctypes.c_uint32),
        ("threads", ctypes.c_int),
        ("memlimit", ctypes.c_uint64),
        ("report", REPORT_FN),
        ("opaque", ctypes.c_void_p),
        ("damage", ctypes.POINTER(Damage)),
        ("flags", ctypes.c_uint),
        ("report_coded", REPORT_CODED_FN),
        ("verified_output", ctypes.c_int),
    ]


FLAG_PLAIN_PROFILE = 1
FLAG_CONCATENATED = 2


class FrameInfo(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("framed", ctypes.c_int),
        ("profile", ctypes.c_int),
        ("option", ctypes.c_int),
        ("block_bytes", ctypes.c_uint32),
        ("checksum_kind", ctypes.c_int),
        ("blocks", ctypes.c_uint64),
        ("uncompressed_bytes", ctypes.c_uint64),
        ("compressed_bytes", ctypes.c_uint64),
        ("index_ok", ctypes.c_int),
        ("next_frame_offset", ctypes.c_uint64),
        ("damage", ctypes.POINTER(Damage)),
    ]


_u64_p = ctypes.POINTER(ctypes.c_uint64)
_size_p = ctypes.POINTER(ctypes.c_size_t)
_void_pp = ctypes.POINTER(ctypes.c_void_p)
_params_p = ctypes.POINTER(Params)
_int = ctypes.c_int
_void_p = ctypes.c_void_p
_size = ctypes.c_size_t
_path = ctypes.c_char_p

_prototypes = {
    "zarvo_status_string": (ctypes.c_char_p, [_int]),
    "zarvo_damage_text": (_size, [ctypes.POINTER(Damage), ctypes.c_char_p, _size]),
    "zarvo_version_string": (ctypes.c_char_p, []),
    "zarvo_memory_bytes": (ctypes.c_uint64, [_int, _int]),
    "zarvo_compress_bound": (_size, [_size]),
    "zarvo_decompressed_size": (_int, [_void_p, _size, _u64_p]),
    "zarvo_free": (None, [_void_p]),
    "zarvo_params_init": (None, [_params_p]),
    "zarvo_default_block_bytes": (ctypes.c_uint32, [_int]),
    "zarvo_worker_memory_bytes": (ctypes.c_uint64, [_int, _int, ctypes.c_uint32]),
    "zarvo_compress2_alloc": (_int, [_params_p, _void_p, _size, _void_pp, _size_p]),
    "zarvo_decompress2_alloc": (_int, [_params_p, _void_p, _size, _void_pp, _size_p]),
    "zarvo_compress2_file": (_int, [_params_p, _path, _path, _u64_p, _u64_p]),
    "zarvo_decompress2_file": (_int, [_params_p, _path, _path, _u64_p, _u64_p]),
    "zarvo_compress2_stream": (_int, [_params_p, ctypes.c_uint64, READ_FN, WRITE_FN]),
    "zarvo_decompress2_stream": (_int, [_params_p, READ_FN, WRITE_FN]),
    "zarvo_encoder_create": (_int, [_params_p, _void_pp]),
    "zarvo_encoder_push": (_int, [_void_p, _void_p, _size, _size_p, _void_p, _size, _size_p]),
    "zarvo_encoder_finish": (_int, [_void_p, _void_p, _size, _size_p]),
    "zarvo_encoder_flush": (_int, [_void_p, _void_p, _size, _size_p]),
    "zarvo_encoder_free": (None, [_void_p]),
    "zarvo_decoder_create": (_int, [_params_p, _void_pp]),
    "zarvo_decoder_push": (_int, [_void_p, _void_p, _size, _size_p, _void_p, _size, _size_p]),
    "zarvo_decoder_finish": (_int, [_void_p, _void_p, _size, _size_p]),
    "zarvo_decoder_reset": (_int, [_void_p]),
    "zarvo_decoder_free": (None, [_void_p]),
    "zarvo_frame_info_buffer": (_int, [_void_p, _size, ctypes.c_uint64, ctypes.POINTER(FrameInfo)]),
    "zarvo_frame_info_file": (_int, [_path, ctypes.c_uint64, ctypes.POINTER(FrameInfo)]),
    "zarvo_decompress_block_buffer": (_int, [_params_p, _void_p, _size, ctypes.c_uint64, ctypes.c_uint64, _void_p,
                                             _size, _size_p]),
    "zarvo_decompress_range_buffer": (_int, [_params_p, _void_p, _size, ctypes.c_uint64, ctypes.c_uint64, _void_p,
                                             _size, _size_p]),
    "zarvo_decompress_range_file": (_int, [_params_p, _path, ctypes.c_uint64, ctypes.c_uint64, _void_p, _size,
                                           _size_p]),
    "zarvo_frame_head": (_int, [_params_p, _void_p, _size, _size_p]),
    "zarvo_compress_range": (_int, [_params_p, _void_p, _size, _void_pp, _size_p]),
    "zarvo_frame_end": (_int, [ctypes.POINTER(_void_p), _size_p, _size, _void_pp, _size_p]),
}
for _name, (_result, _arguments) in _prototypes.items():
    _function = getattr(lib, _name)
    _function.restype = _result
    _function.argtypes = _arguments
