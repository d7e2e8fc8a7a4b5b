#!/usr/bin/env python3
"""Compares the registry a build wrote by registration with a reference hive, byte for
byte once each hive's build folder is replaced by <build>. A refactoring of the object
model must leave what servers register unchanged:

    compare_registry.py build/registry/HKEY_LOCAL_MACHINE.hive BUILD_DIR REF.hive REF_BUILD_DIR
"""

import difflib
import sys


def normalised(path, build_dir):
    with open(path, "rb") as f:
        data = f.read()
    return data.replace(build_dir.rstrip("/").encode() + b"/", b"<build>/")


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    ours = normalised(argv[0], argv[1])
    ref = normalised(argv[2], argv[3])
    if ours == ref:
        print("registry output is identical")
        return 0
    diff = difflib.unified_diff(ref.decode(errors="replace").splitlines(), ours.decode(errors="replace").splitlines(),
                                "reference", "this build", lineterm="")
    sys.stdout.write("\n".join(list(diff)[:200]) + "\n")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
