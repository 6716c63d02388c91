"""The programs compared: zarvo of a build folder and the compressors users would pick instead,
how each is run, and the Debian packages that provide the peers and the measuring tools."""

import fnmatch
import os
import re
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, List, Optional

from measuring import TIME_PROGRAM, BenchError, Invocation, log


@dataclass
class Program:
    name: str
    command: str  # how a user types it, for the tables
    restore_command: str
    tool: str  # executable name (looked up on PATH) or absolute path
    package: Optional[str]  # Debian package that provides the tool; None for the zarvo builds
    compress: Callable[[str, Path, Path], Invocation]  # (tool, source, packed)
    decompress: Callable[[str, Path, Path, Path], Invocation]  # (tool, source, packed, restored)
    zarvo_option: Optional[int] = None
    extension: str = ""  # archivers append theirs to a name that lacks it
    resolved_tool: str = ""


def stream_program(name, tool, package, compress_flags, decompress_flags):
    """A compressor that reads a file and writes its result on standard output."""
    return Program(
        name, " ".join([tool, *compress_flags]), " ".join([tool, *decompress_flags]), tool, package,
        lambda exe, src, packed: Invocation([exe, *compress_flags, "-c", str(src)], packed),  # -c: to stdout
        lambda exe, src, packed, restored: Invocation([exe, *decompress_flags, "-c", str(packed)], restored),
    )


def zarvo_executable(build_dir, profile) -> Path:
    """The program in a build folder: at its top, where the build puts it whichever source folder it
    comes from. Builds of a few older commits left it in the build folder's driver/; a baseline
    build may be one of them."""
    top = build_dir / f"zarvo-{profile}"
    nested = build_dir / "driver" / f"zarvo-{profile}"
    return nested if not os.access(top, os.X_OK) and os.access(nested, os.X_OK) else top


def zarvo_program(profile, option, build_dir):
    exe = str(zarvo_executable(build_dir, profile))
    return Program(
        f"zarvo-{profile}-{option}", f"zarvo-{profile} {option} IN OUT", f"zarvo-{profile} d OUT IN", exe, None,
        lambda exe, src, packed: Invocation([exe, str(option), str(src), str(packed)]),
        lambda exe, src, packed, restored: Invocation([exe, "d", str(packed), str(restored)]),
        zarvo_option=option,
    )


def baseline_program(profile, option, baseline_dir):
    """zarvo of an older build, named apart from the build under test."""
    program = zarvo_program(profile, option, baseline_dir)
    program.name = f"base-zarvo-{profile}-{option}"
    return program


def seven_zip_program():
    # PPMd is single-threaded. The archive stores only the file's base name.
    return Program(
        "7z-ppmd", "7z a -m0=PPMd:o=16:mem=1g OUT.7z IN", "7z e -so OUT.7z", "7z", "7zip",
        lambda exe, src, packed: Invocation(
            [exe, "a", "-bd", "-bso0", "-bsp0", "-m0=PPMd:o=16:mem=1g", str(packed), str(src)]),
        lambda exe, src, packed, restored: Invocation([exe, "e", "-bd", "-so", str(packed)], restored),
        extension=".7z",
    )


def zpaq_program(method):
    # Run in the file's folder so the archive stores its base name, which extraction then renames.
    return Program(
        f"zpaq-m{method}", f"zpaq a OUT.zpaq IN -m{method} -t1", "zpaq x OUT.zpaq IN -to RESTORED -t1", "zpaq",
        "zpaq",
        lambda exe, src, packed: Invocation(
            [exe, "a", str(packed), src.name, f"-m{method}", "-t1"], cwd=src.parent),
        lambda exe, src, packed, restored: Invocation(
            [exe, "x", str(packed), src.name, "-to", str(restored), "-t1"], cwd=restored.parent),
        extension=".zpaq",
    )


def all_programs(build_dir) -> List[Program]:
    return [
        zarvo_program("a", 6, build_dir),
        zarvo_program("a", 9, build_dir),
        zarvo_program("b", 6, build_dir),
        zarvo_program("b", 9, build_dir),
        stream_program("gzip-9", "gzip", "gzip", ["-9"], ["-d"]),
        stream_program("bzip2-9", "bzip2", "bzip2", ["-9"], ["-d"]),
        stream_program("xz-9e", "xz", "xz-utils", ["-9e"], ["-d"]),
        stream_program("zstd-19", "zstd", "zstd", ["-19", "-q"], ["-d", "-q"]),
        stream_program("zstd-22-long", "zstd", "zstd", ["--ultra", "-22", "--long=27", "-q"],
                       ["-d", "--long=27", "-q"]),
        stream_program("brotli-11", "brotli", "brotli", ["-q", "11", "-w", "24"], ["-d"]),
        seven_zip_program(),
        zpaq_program(4),
        zpaq_program(5),
    ]


def select_programs(programs: List[Program], selection: Optional[str]) -> List[Program]:
    if not selection or selection == "all":
        return programs
    chosen = []
    for pattern in (s.strip() for s in selection.split(",")):
        if pattern == "peers":
            matches = [p for p in programs if p.package]
        else:
            pattern = "zarvo-*" if pattern == "zarvo" else pattern
            matches = [p for p in programs if fnmatch.fnmatchcase(p.name, pattern)]
        if not matches:
            raise BenchError(f"no program matches {pattern!r}; known: {', '.join(p.name for p in programs)}")
        chosen += matches
    return [p for p in programs if p in chosen]  # keep the table's order


# --- tools and packages ---------------------------------------------------------------------------

# Debian's 7zip package names its program 7zz on some releases; the p7zip one is 7z or 7za.
TOOL_ALTERNATIVES = {"7z": ["7z", "7zz", "7za"]}


def find_tool(tool) -> Optional[str]:
    if os.path.isabs(tool):
        return tool if os.access(tool, os.X_OK) else None
    for candidate in TOOL_ALTERNATIVES.get(tool, [tool]):
        found = shutil.which(candidate)
        if found:
            return found
    return None


def install_packages(packages, allow_install):
    """apt-get install exactly the given packages (those whose tools are absent)."""
    if not packages:
        return
    names = " ".join(sorted(packages))
    if not allow_install:
        raise BenchError(f"missing tools; install the Debian packages: {names}")
    prefix = [] if os.geteuid() == 0 else (["sudo"] if shutil.which("sudo") else None)
    if prefix is None:
        raise BenchError(f"missing tools and not root; install the Debian packages: {names}")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")

    def unknown():
        return [p for p in sorted(packages) if not apt_candidate(p)]

    if unknown():
        log("apt-get update (package lists do not know: %s)" % " ".join(unknown()))
        subprocess.run(prefix + ["apt-get", "update", "-q"], env=env, check=False,
                       stdout=subprocess.DEVNULL)
        if unknown():
            raise BenchError("no Debian package found for: " + " ".join(unknown()))
    log(f"apt-get install -y {names}")
    result = subprocess.run(prefix + ["apt-get", "install", "-y", "-q", *sorted(packages)], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise BenchError(f"apt-get install {names} failed:\n{result.stderr}")


def apt_candidate(package) -> bool:
    result = subprocess.run(["apt-cache", "policy", package], capture_output=True, text=True)
    match = re.search(r"Candidate:\s*(\S+)", result.stdout)
    return bool(match) and match.group(1) != "(none)"


def ensure_tools(programs, allow_install, need_plot):
    missing = set()
    for tool, package in [(TIME_PROGRAM, "time"), ("cmp", "diffutils")] + \
            ([("gnuplot", "gnuplot-nox")] if need_plot else []):
        if not find_tool(tool):
            missing.add(package)
    for program in programs:
        if program.package and not find_tool(program.tool):
            missing.add(program.package)
    install_packages(missing, allow_install)
    for program in programs:
        program.resolved_tool = find_tool(program.tool) or ""
        if not program.resolved_tool:
            raise BenchError(f"{program.name}: {program.tool} not found")


def package_version(package) -> str:
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else ""
