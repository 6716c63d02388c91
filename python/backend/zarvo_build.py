"""Build backend for the zarvo package: a wheel is a zip of the package's files with its metadata,
which the standard library can write. Name, summary and Python requirement are read from
pyproject.toml, the version from the project's CMakeLists.txt (major.minor gets patch 0, as the
library's version does); nothing is compiled (the C library is found at run time)."""

import base64
import hashlib
import os
import re
import zipfile

_project_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_package = "zarvo"
# A fixed time stamp, so that the same sources give the same wheel.
_stamp = (2020, 1, 1, 0, 0, 0)


def project_version():
    """The version of project(zarvo VERSION ...) in the top CMakeLists.txt, as major.minor.patch."""
    path = os.path.join(os.path.dirname(_project_dir), "CMakeLists.txt")
    with open(path, encoding="utf-8") as cmake:
        match = re.search(r"^project\(zarvo\s+VERSION\s+(\d+)\.(\d+)(?:\.(\d+))?[\s)]", cmake.read(), re.MULTILINE)
    if match is None:
        raise RuntimeError("%s has no project(zarvo VERSION ...)" % path)
    return "%s.%s.%s" % (match.group(1), match.group(2), match.group(3) or "0")


def _project():
    with open(os.path.join(_project_dir, "pyproject.toml"), encoding="utf-8") as toml:
        text = toml.read()
    fields = {"version": project_version()}
    for key in ("name", "description", "requires-python"):
        match = re.search(r'^%s\s*=\s*"([^"]*)"' % re.escape(key), text, re.MULTILINE)
        if match is None:
            raise RuntimeError("pyproject.toml has no %s" % key)
        fields[key] = match.group(1)
    return fields


def _metadata(project):
    return (
        "Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\nRequires-Python: %s\n"
        % (project["name"], project["version"], project["description"], project["requires-python"])
    )


def _dist_info(project):
    return "%s-%s.dist-info" % (project["name"], project["version"])


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    project = _project()
    folder = os.path.join(metadata_directory, _dist_info(project))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "METADATA"), "w", encoding="utf-8") as metadata:
        metadata.write(_metadata(project))
    return _dist_info(project)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    wheel_name = "%s-%s-py3-none-any.whl" % (project["name"], project["version"])
    dist_info = _dist_info(project)
    records = []

    def add(archive, name, data):
        info = zipfile.ZipInfo(name, _stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        archive.writestr(info, data)
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        records.append("%s,sha256=%s,%d" % (name, digest, len(data)))

    package_dir = os.path.join(_project_dir, _package)
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w") as archive:
        for name in sorted(os.listdir(package_dir)):
            # _location.py belongs to the copies CMake makes, never to a wheel.
            if (name.endswith(".py") or name == "py.typed") and name != "_location.py":
                with open(os.path.join(package_dir, name), "rb") as source:
                    add(archive, "%s/%s" % (_package, name), source.read())
        add(archive, dist_info + "/METADATA", _metadata(project).encode())
        wheel = "Wheel-Version: 1.0\nGenerator: zarvo_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
        add(archive, dist_info + "/WHEEL", wheel.encode())
        records.append(dist_info + "/RECORD,,")
        archive.writestr(zipfile.ZipInfo(dist_info + "/RECORD", _stamp), "\n".join(records) + "\n")
    return wheel_name
