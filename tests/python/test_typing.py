"""The module's annotations as a user's type checker sees them: mypy --strict (Debian's mypy, where
it is installed) on typing/user_script.py, which imports the package from PYTHONPATH as it would an
installed one. The script says which of its calls are mistakes."""

import os
import shutil
import subprocess
import tempfile
import unittest

MYPY = shutil.which("mypy")
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "typing", "user_script.py")


@unittest.skipIf(MYPY is None, "mypy is not installed")
class Annotations(unittest.TestCase):
    def test_strict_check_passes_good_calls_and_flags_mistakes(self):
        # mypy loads no zarvo library: none of the sanitizer's preloading.
        environment = {name: value for name, value in os.environ.items() if name not in ("LD_PRELOAD", "ASAN_OPTIONS")}
        with tempfile.TemporaryDirectory() as cache:
            result = subprocess.run([MYPY, "--strict", "--cache-dir", cache, "--no-error-summary", SCRIPT],
                                    capture_output=True, text=True, env=environment, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
