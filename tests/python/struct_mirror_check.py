"""The Python module's ctypes mirrors of the C structs against the header, as the C compiler lays
them out:

    python3 struct_mirror_check.py LAYOUT_PROGRAM SOURCE_DIR

LAYOUT_PROGRAM is the program struct_layout_source.py writes from lib/zarvo.h (CMake builds it);
PYTHONPATH must reach the package. Every ctypes.Structure that zarvo._library declares mirrors
the C struct of its name (FrameInfo: zarvo_frame_info) and must list the same fields, by name and
in order, at the same offsets and sizes, and come to the same size. A field added to the C struct
therefore fails here until the mirror has it, even where it fits into padding. Nothing else in the
package or the benchmark scripts may declare a struct of its own: they use these.
"""

import ctypes
import os
import re
import subprocess
import sys
import unittest

from zarvo import _library

LAYOUT_PROGRAM = SOURCE_DIR = ""


def c_layouts():
    """{struct name: (sizeof, [(field, offset, size)])} as the compiled program reports them."""
    output = subprocess.run([LAYOUT_PROGRAM], check=True, capture_output=True, text=True).stdout
    layouts, unparsed = {}, []
    for line in output.splitlines():
        kind, name, *rest = line.split(" ", 2)
        if kind == "struct":
            layouts[name] = (int(rest[0]), [])
        elif kind == "field":
            field, offset, size = rest[0].split()
            layouts[name][1].append((field, int(offset), int(size)))
        else:
            unparsed.append(f"{name}: {rest[0]}")
    return layouts, unparsed


def c_name(python_name):
    """FrameInfo -> zarvo_frame_info."""
    return "zarvo_" + re.sub(r"(?<!^)(?=[A-Z])", "_", python_name).lower()


def mirrors():
    return [value for value in vars(_library).values()
            if isinstance(value, type) and issubclass(value, ctypes.Structure)
            and value.__module__ == _library.__name__]


class StructMirrorTest(unittest.TestCase):
    maxDiff = None
    @classmethod
    def setUpClass(cls):
        cls.layouts, cls.unparsed = c_layouts()

    def test_the_header_is_read_whole(self):
        self.assertEqual(self.unparsed, [], "members the layout program could not list (one name a declaration)")
        for name in ("zarvo_params", "zarvo_damage", "zarvo_frame_info"):
            self.assertIn(name, self.layouts)

    def test_every_mirror_has_the_c_layout(self):
        self.assertTrue(mirrors())
        for mirror in mirrors():
            name = c_name(mirror.__name__)
            with self.subTest(struct=name):
                self.assertIn(name, self.layouts, f"_library.{mirror.__name__} mirrors no struct of the header")
                c_size, c_fields = self.layouts[name]
                python_fields = [(field, getattr(mirror, field).offset, getattr(mirror, field).size)
                                 for field, *_ in mirror._fields_]
                self.assertEqual([f[0] for f in python_fields], [f[0] for f in c_fields],
                                 f"field names of _library.{mirror.__name__} against {name}")
                self.assertEqual(python_fields, c_fields, f"(field, offset, size) of _library.{mirror.__name__}")
                self.assertEqual(ctypes.sizeof(mirror), c_size, f"sizeof {name}")

    def test_no_second_mirror(self):
        # A hand copy elsewhere would drift from the header unchecked.
        declaration = re.compile(r"^\s*class\s+\w+\s*\(\s*(ctypes\.)?(Structure|Union)\s*\)", re.M)
        library = os.path.join(SOURCE_DIR, "python", "zarvo", "_library.py")
        copies = []
        for top in ("python", "bench"):
            for folder, _, files in os.walk(os.path.join(SOURCE_DIR, top)):
                for file_name in files:
                    path = os.path.join(folder, file_name)
                    if not file_name.endswith(".py") or os.path.samefile(path, library):
                        continue
                    with open(path, encoding="utf-8") as file:
                        if declaration.search(file.read()):
                            copies.append(os.path.relpath(path, SOURCE_DIR))
        self.assertEqual(copies, [], "ctypes structs declared outside python/zarvo/_library.py")


if __name__ == "__main__":
    LAYOUT_PROGRAM, SOURCE_DIR = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
