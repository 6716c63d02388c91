"""python3 -m zarvo beside the zarvo program: the same arguments in two copies of one folder must
end with the same exit status, the same files with the same bytes, the same standard output and
the same messages (but for the name of the program, and argparse's wording of a usage error).
ZARVO_PROGRAM names the program (CTest sets it); without it the comparison is skipped."""

import os
import pty
import subprocess
import sys
import tempfile
import unittest

import zarvo

from test_zarvo import sample_binary, sample_text

PROGRAM = os.environ.get("ZARVO_PROGRAM")
A = sample_text(30000, 31)
B = sample_binary(5000, 32)
INPUTS = {"a": A, "b": B}
PACKED = {"a.zv": zarvo.compress(A, 0), "b.zv": zarvo.compress(B, 0),
          "ab.zv": zarvo.compress(A, 0) + zarvo.compress(B, 0), "plain.zv": zarvo.compress(A, 0, framed=False)}

# One block of several 64 KiB pieces, damaged in the middle of its coded data: decoding as it
# goes writes some of it before the failure.
_DAMAGED_FRAME = bytearray(zarvo.compress(sample_text(200000, 33), 0))
_DAMAGED_FRAME[16 + 25 + 8 + (len(_DAMAGED_FRAME) - 102 - 8) // 2] ^= 0x10
DAMAGED = {"damaged.zv": bytes(_DAMAGED_FRAME)}

FOLDER = {"sub": None}                                   # None: a folder
LINKS = {"to-a": ("link", "a"), "to-sub": ("link", "sub")}

# (arguments, the files the folder starts with, standard input)
CASES = [
    (["-0", "sub", "to-a", "a"], {**INPUTS, **FOLDER, **LINKS}, b""),
    (["-0f", "to-a", "to-sub"], {**INPUTS, **FOLDER, **LINKS}, b""),
    (["-0", "-c", "a.zv"], PACKED, b""),
    (["-d", "a.zv", "b.zv"], {**PACKED, "b.zv": b"not packed"}, b""),
    (["-d", "plain.zv"], PACKED, b""),
    (["-d", "-c", "sub/.zv"], {**FOLDER, "sub/.zv": PACKED["a.zv"]}, b""),
    (["-d", "sub/.zv"], {**FOLDER, "sub/.zv": PACKED["a.zv"]}, b""),
    (["-0", "a", "b"], INPUTS, b""),
    (["-1k", "a"], INPUTS, b""),
    (["-0", "a"], {**INPUTS, "a.zv": b"there already"}, b""),
    (["-0f", "a"], {**INPUTS, "a.zv": b"there already"}, b""),
    (["-0", "a.zv"], PACKED, b""),
    (["-0", "missing", "b"], INPUTS, b""),
    (["-d", "a.zv", "b.zv"], PACKED, b""),
    (["-d", "a"], INPUTS, b""),
    (["-d", "--profile=a", "plain.zv"], PACKED, b""),
    (["-dk", "ab.zv"], PACKED, b""),
    (["-0", "-c", "a", "b"], INPUTS, b""),
    (["-dc", "ab.zv", "b.zv"], PACKED, b""),
    (["-dc", "a"], INPUTS, b""),
    (["-0", "-o", "out.zv", "a"], INPUTS, b""),
    (["-0", "-oout.zv", "a"], INPUTS, b""),
    (["-0", "-o", "out.zv", "a", "b"], INPUTS, b""),
    (["-0", "-o", "a.zv", "a"], {**INPUTS, "a.zv": b"there already"}, b""),
    (["-d", "-o", "-", "a.zv"], PACKED, b""),
    (["-d", "-o", "restored", "ab.zv"], PACKED, b""),
    (["-0", "-T", "2", "a"], INPUTS, b""),
    (["-0", "-T3", "--threads=1", "b"], INPUTS, b""),
    (["-0", "-T", "x", "a"], INPUTS, b""),
    (["-0"], {}, A),
    (["-0", "-"], {}, B),
    (["-0", "-o", "piped.zv"], {}, A),
    (["-d"], {}, PACKED["ab.zv"]),
    (["-d", "-o", "restored"], {}, PACKED["a.zv"]),
    (["-0", "--no-such-option", "a"], INPUTS, b""),
    (["-d", "x.tzv"], {"x.tzv": PACKED["a.zv"]}, b""),
    (["-0", "-S", ".pk", "a"], INPUTS, b""),
    (["-d", "--suffix=.pk", "a.pk", "b.zv"], {"a.pk": PACKED["a.zv"], "b.zv": PACKED["b.zv"]}, b""),
    (["-d", "-S", ".tzv", "x.tzv"], {"x.tzv": PACKED["a.zv"]}, b""),
    (["-d", "-S", ".pk", "a"], INPUTS, b""),
    (["-dc", "damaged.zv"], DAMAGED, b""),
    (["-dc", "--verified-output", "damaged.zv"], DAMAGED, b""),
    (["-d", "damaged.zv"], DAMAGED, b""),
]


def make_folder(folder, files):
    for name, contents in files.items():
        path = os.path.join(folder, name)
        if contents is None:
            os.mkdir(path)
        elif isinstance(contents, tuple):
            os.symlink(contents[1], path)
        else:
            with open(path, "wb") as file:
                file.write(contents)


def folder_contents(folder):
    contents = {}
    for root, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(root, name)
            key = os.path.relpath(path, folder)
            if os.path.islink(path):
                contents[key] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                contents[key] = None
            else:
                with open(path, "rb") as file:
                    contents[key] = file.read()
    return contents


@unittest.skipIf(PROGRAM is None, "ZARVO_PROGRAM names no zarvo program")
class SameAsTheProgram(unittest.TestCase):
    def run_in(self, command, files, data):
        with tempfile.TemporaryDirectory() as folder:
            make_folder(folder, files)
            result = subprocess.run(command, cwd=folder, input=data, capture_output=True, timeout=120)
            return result.returncode, folder_contents(folder), result.stdout, result.stderr

    def test_each_command_ends_as_the_program_ends(self):
        module = [sys.executable, "-m", "zarvo"]
        for arguments, files, data in CASES:
            with self.subTest(arguments=" ".join(arguments)):
                expected = self.run_in([PROGRAM, "--no-progress", *arguments], files, data)
                found = self.run_in([*module, *arguments], files, data)
                self.assertEqual(found[0], expected[0], found[3])
                self.assertEqual(sorted(found[1]), sorted(expected[1]))
                self.assertEqual(found[1], expected[1])
                self.assertEqual(found[2], expected[2])
                if "--no-such-option" in arguments or "x" in arguments:
                    self.assertTrue(found[3] and expected[3])  # a usage error, in argparse's words
                else:
                    self.assertEqual(found[3].decode(), expected[3].decode().replace("zarvo: ", "python3 -m zarvo: "))

    def test_compressed_data_stays_off_a_terminal(self):
        module = [sys.executable, "-m", "zarvo"]
        for arguments, terminal in ((["-0"], "stdout"), (["-0", "-c", "a"], "stdout"), (["-d"], "stdin")):
            with self.subTest(arguments=" ".join(arguments), terminal=terminal):
                outcomes = []
                for command in ([PROGRAM, "--no-progress", *arguments], [*module, *arguments]):
                    leader, follower = pty.openpty()
                    with tempfile.TemporaryDirectory() as folder:
                        make_folder(folder, INPUTS)
                        streams = {"stdout": follower} if terminal == "stdout" else {"stdin": follower}
                        if terminal == "stdout":
                            streams["stdin"] = subprocess.DEVNULL
                        else:
                            streams["stdout"] = subprocess.PIPE
                        result = subprocess.run(command, cwd=folder, stderr=subprocess.PIPE, timeout=120, **streams)
                    os.close(follower)
                    os.close(leader)
                    outcomes.append((result.returncode, result.stderr.decode()))
                outcomes[0] = (outcomes[0][0], outcomes[0][1].replace("zarvo: ", "python3 -m zarvo: "))
                self.assertEqual(outcomes[1], outcomes[0])
                self.assertEqual(outcomes[0][0], 1)


if __name__ == "__main__":
    unittest.main()
