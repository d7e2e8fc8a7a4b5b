#!/usr/bin/env python3
"""Writes the files that look like plug-ins by name only: a text file, an empty file and a
copy of a real plug-in whose ELF header names another machine (AArch64)."""
import os
import sys

folder, source = sys.argv[1], sys.argv[2]
os.makedirs(folder, exist_ok=True)
with open(os.path.join(folder, "not-elf.so"), "w") as f:
    f.write("This is not a shared library.\n")
open(os.path.join(folder, "empty.so"), "w").close()
data = bytearray(open(source, "rb").read())
data[18:20] = (183).to_bytes(2, "little")  # e_machine: EM_AARCH64
with open(os.path.join(folder, "other-machine.so"), "wb") as f:
    f.write(data)
