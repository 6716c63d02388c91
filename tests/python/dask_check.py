"""The Dask recipes on a LocalCluster of 2 worker processes (loopback only), byte for byte against
the threaded engine: one task per file of a folder, and one file as blocks. Run by an interpreter
that has dask.distributed (CTest picks it); exits with status 77 where none does."""

import os
import sys
import tempfile

try:
    from distributed import Client, LocalCluster
except ImportError as error:
    print("skipped: dask.distributed is missing (%s)" % error)
    sys.exit(77)

import zarvo
import zarvo.dask

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_zarvo import sample_binary, sample_text  # noqa: E402

BLOCK = 4096


def main():
    with tempfile.TemporaryDirectory() as folder:
        files = {"a.txt": sample_text(20000, 31), "b.bin": sample_binary(9000, 32), "empty": b""}
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as file:
                file.write(data)
        big = os.path.join(folder, "big.txt")
        with open(big, "wb") as file:
            file.write(sample_text(7 * BLOCK + 999, 33) + sample_binary(2 * BLOCK, 34))
        os.makedirs(os.path.join(folder, "out"))
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None) as cluster, Client(cluster) as client:
            outputs = zarvo.dask.compress_folder(client, folder, os.path.join(folder, "out"), option=0)
            zarvo.dask.compress_blocks(client, big, os.path.join(folder, "big.dask.zv"), option=0, profile="b",
                                       block_size=BLOCK)
        for name, output in zip(sorted(list(files) + ["big.txt"]), outputs):
            zarvo.compress_file(os.path.join(folder, name), os.path.join(folder, "expected.zv"), 0)
            with open(output, "rb") as one, open(os.path.join(folder, "expected.zv"), "rb") as other:
                assert one.read() == other.read(), name
        zarvo.compress_file(big, os.path.join(folder, "big.zv"), 0, "b", threads=2, block_size=BLOCK)
        with open(os.path.join(folder, "big.dask.zv"), "rb") as one, open(os.path.join(folder, "big.zv"), "rb") as other:
            assembled, expected = one.read(), other.read()
        assert assembled == expected, "the assembled frame differs from the threaded engine's"
        with open(big, "rb") as file:
            assert zarvo.decompress(assembled) == file.read()
        print("both recipes byte-identical: %d files, one frame of %d bytes" % (len(outputs), len(assembled)))


if __name__ == "__main__":
    main()
