"""python3 -m zarvo beside the zarvo program: the same arguments in two copies of one folder must
end with the same exit status, the same files with the same bytes, the same standard output, and
a message on standard error from both or from neither. ZARVO_PROGRAM names the program (CTest sets
it); without it the comparison is skipped."""

import os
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

# (arguments, the files the folder starts with, standard input)
CASES = [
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
]


def folder_contents(folder):
    contents = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as file:
            contents[name] = file.read()
    return contents


@unittest.skipIf(PROGRAM is None, "ZARVO_PROGRAM names no zarvo program")
class SameAsTheProgram(unittest.TestCase):
    def run_in(self, command, files, data):
        with tempfile.TemporaryDirectory() as folder:
            for name, contents in files.items():
                with open(os.path.join(folder, name), "wb") as file:
                    file.write(contents)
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
                self.assertEqual(bool(found[3]), bool(expected[3]), (found[3], expected[3]))


if __name__ == "__main__":
    unittest.main()
