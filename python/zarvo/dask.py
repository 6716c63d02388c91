"""Compression spread over a Dask cluster (dask.distributed, e.g. Debian's python3-distributed).

Two recipes; both need the files on a filesystem that the workers and the client share (on one
machine, a LocalCluster):

    from dask.distributed import Client, LocalCluster
    import zarvo.dask
    with LocalCluster(n_workers=4, threads_per_worker=1) as cluster, Client(cluster) as client:
        zarvo.dask.compress_folder(client, "logs/")          # one task per file: logs/X -> logs/X.zv
        zarvo.dask.compress_blocks(client, "big.tar", "big.tar.zv", option=6)

compress_blocks cuts one file into the frame's nominal ranges, has each range coded on a worker
(zarvo.compress_range), and writes the frame on the client: byte for byte the file that the
threaded engine (zarvo -T, or zarvo.compress_file) writes for the same input, profile, option and
block size. The client holds the compressed ranges until the end record is written.

Each call names its tasks with a token of its own, so calls at once on one client (from several
threads, say) never share a task, whatever their files are called.
"""

from __future__ import annotations

import os
import uuid
from typing import Any, List, Optional

import zarvo
from zarvo._output import Output, final_name_of

__all__ = ["compress_folder", "compress_blocks"]


def _call_token() -> str:
    """A fresh token for the task keys of one call. Keys derived from the inputs alone would let
    a call that runs beside another on files of the same names, or on a file rewritten since, be
    handed the other's results; a fresh token costs only the reuse of a result still held."""
    return uuid.uuid4().hex


def _compress_one(source: str, target: str, option: int, profile: str, threads: int) -> int:
    return zarvo.compress_file(source, target, option, profile, threads=threads).bytes_written


def compress_folder(client: Any, folder: str, output_folder: Optional[str] = None, *, option: int = 6,
                    profile: str = "a", threads: int = 1, suffix: str = ".zv") -> List[str]:
    """Compresses every regular file directly in folder (those already ending in suffix, and
    outputs still being written, aside), one task per file, into output_folder (default:
    folder) as NAME + suffix. Each task runs threads workers of its own (default 1: the cluster
    gives the parallelism). Returns the outputs' paths, in the order of the names."""
    target_folder = folder if output_folder is None else output_folder
    # An output on its way to NAME + suffix (of a call still running) is no input either.
    names = sorted(name for name in os.listdir(folder)
                   if not name.endswith(suffix) and not (final_name_of(name) or "").endswith(suffix)
                   and os.path.isfile(os.path.join(folder, name)))
    outputs = [os.path.join(target_folder, name + suffix) for name in names]
    token = _call_token()
    futures = [client.submit(_compress_one, os.path.join(folder, name), output, option, profile, threads,
                             key="zarvo-file-%s-%d" % (token, index), pure=False)
               for index, (name, output) in enumerate(zip(names, outputs))]
    client.gather(futures)
    return outputs


def _compress_range(path: str, start: int, size: int, option: int, profile: str, block_size: int) -> bytes:
    with open(path, "rb") as file:
        file.seek(start)
        data = file.read(size)
    if len(data) != size:
        raise zarvo.InputChangedError("%s: range at %d is %d bytes, not %d" % (path, start, len(data), size))
    return zarvo.compress_range(data, option, profile, block_size)


def compress_blocks(client: Any, input_path: str, output_path: str, *, option: int = 6, profile: str = "a",
                    block_size: Optional[int] = None) -> int:
    """Compresses one file as blocks on the cluster's workers into one frame at output_path,
    written on the client beside output_path and renamed there once complete. Returns the
    frame's size in bytes."""
    block = zarvo.default_block_size(option) if block_size is None else block_size
    total = os.path.getsize(input_path)
    starts = range(0, total, block)
    token = _call_token()
    futures = [client.submit(_compress_range, input_path, start, min(block, total - start), option, profile, block,
                             key="zarvo-range-%s-%d" % (token, index), pure=False)
               for index, start in enumerate(starts)]
    outputs: List[bytes] = []
    # Beside output_path until complete: a failed task, a lost worker or Ctrl-C leaves nothing
    # under the name.
    with Output(output_path) as target:
        output = target.open()
        output.write(zarvo.frame_head(option, profile, block))
        for future in futures:  # in order: the frame's blocks follow the input's
            outputs.append(future.result())
            output.write(outputs[-1])
            future.release()
        output.write(zarvo.frame_end(outputs))
        size = output.tell()
        target.commit()
    return size
