"""The format as one of fsspec's compressions, so that what opens files through fsspec reads and
writes .zv files: fsspec.open("x.csv.zv", "rt", compression="infer"), pandas on such a file
object, dask.dataframe.read_csv("logs/*.csv.zv")."""

from __future__ import annotations

from typing import Any

from ._file import ZarvoFile

COMPRESSION = "zarvo"
EXTENSIONS = ["zv"]


def _open(infile: Any, mode: str = "rb", **kwargs: Any) -> ZarvoFile:
    # fsspec gives the file opened in binary, and closes it itself after this object.
    return ZarvoFile(infile, mode, **kwargs)


def register_fsspec() -> None:
    """Registers the format with fsspec as the compression "zarvo", inferred from the suffix .zv:
    fsspec.open(path, "rt", compression="infer") then reads (framed data) and writes (the framed
    format at option 6) such files, and so do the libraries that open files through fsspec, such
    as dask.dataframe.read_csv. Registering again changes nothing. Needs fsspec (ImportError
    otherwise).

    The registration is the calling process's: on a dask.distributed cluster, each worker needs it
    too, for instance through client.register_worker_plugin with a plugin whose setup() calls this
    function, which also serves workers that join later."""
    from fsspec.compression import register_compression  # type: ignore[import]  # no type hints

    # force: a registration of another module's for the name or the suffix gives way to the one
    # asked for here.
    register_compression(COMPRESSION, _open, EXTENSIONS, force=True)
