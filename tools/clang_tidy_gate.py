#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""clang-tidy over the host's own sources, with the checks in .clang-tidy.

    tools/clang_tidy_gate.py BUILD_DIR [CLANG_TIDY]

Runs clang-tidy on every file under src/ that BUILD_DIR's
compile_commands.json compiles, as many at once as there are cores, and
fails listing each finding. A file that passed is remembered in
BUILD_DIR/clang-tidy-passed/ under a key made of its text, its compile
command, .clang-tidy and every header under src/, so that a second run
checks only what changed since (the quick loop stays quick); a finding is
never remembered.
"""

import concurrent.futures
import hashlib
import json
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    build = pathlib.Path(sys.argv[1]).resolve()
    tidy = sys.argv[2] if len(sys.argv) == 3 else "clang-tidy"
    try:
        commands = json.loads((build / "compile_commands.json").read_text())
    except (OSError, ValueError) as error:
        sys.exit(f"clang-tidy gate: cannot read {build}/compile_commands.json: {error}")

    src = ROOT / "src"
    shared = hashlib.sha256()
    shared.update((ROOT / ".clang-tidy").read_bytes())
    for header in sorted(src.rglob("*.h")):
        shared.update(str(header.relative_to(ROOT)).encode() + b"\0" + header.read_bytes())

    files = {}
    for entry in commands:
        path = pathlib.Path(entry["directory"], entry["file"]).resolve()
        if src in path.parents and path.exists():
            command = entry.get("command") or " ".join(entry.get("arguments", []))
            key = hashlib.sha256(shared.digest() + command.encode() + path.read_bytes()).hexdigest()
            files[path] = key
    if not files:
        sys.exit("clang-tidy gate: compile_commands.json names no file under src/")

    passed = build / "clang-tidy-passed"
    passed.mkdir(exist_ok=True)
    todo = [path for path, key in files.items() if not (passed / key).exists()]

    def check(path):
        result = subprocess.run([tidy, "-p", str(build), "--quiet", str(path)],
                                capture_output=True, text=True)
        return path, result.returncode, result.stdout + result.stderr

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        for path, status, output in pool.map(check, sorted(todo)):
            if status == 0:
                (passed / files[path]).touch()
            else:
                failed.append(path)
                print(output.rstrip())
    if failed:
        print(f"clang-tidy gate: findings in {len(failed)} of {len(files)} files:")
        for path in failed:
            print(f"  {path.relative_to(ROOT)}")
        sys.exit(1)
    print(f"clang-tidy gate: {len(files)} files clean ({len(todo)} checked now, "
          f"{len(files) - len(todo)} unchanged since they passed)")


if __name__ == "__main__":
    main()
