#!/usr/bin/env python3
"""Checks the kernel library's objects against the build rules of its processor paths.

usage: check_objects.py compile_commands.json object...

For every object of the library:
- its compile command carries exactly the -m flags of its file-name suffix, -ffp-contract=off,
  and neither -march/-mtune=native nor -ffast-math (or its parts);
- objdump -d finds no instruction above the unit's instruction set (baseline: SSE2; _ssse3:
  up to SSSE3; _ssse3movbe: SSSE3 and MOVBE; _sse41: up to SSE4.1; _avx: AVX without AVX2,
  FMA or AVX-512);
- nm finds no weak function defined by units of two paths, since the linker would keep one
  path's instance for both.
"""
import json
import os
import re
import subprocess
import sys
from collections import defaultdict

PATH_FLAGS = {
    "sse2": [],
    "ssse3": ["-mssse3"],
    "ssse3movbe": ["-mssse3", "-mmovbe"],
    "sse41": ["-msse4.1"],
    "avx": ["-mavx"],
}
LEVEL = {"sse2": 0, "ssse3": 2, "ssse3movbe": 2, "sse41": 4, "avx": 6}

SSE3 = {"addsubps", "addsubpd", "haddps", "haddpd", "hsubps", "hsubpd", "movddup", "movshdup", "movsldup",
        "lddqu", "fisttp", "fisttps", "fisttpl", "fisttpll", "monitor", "mwait"}
SSSE3 = {"pshufb", "palignr", "phaddw", "phaddd", "phaddsw", "phsubw", "phsubd", "phsubsw", "pabsb", "pabsw",
         "pabsd", "pmaddubsw", "pmulhrsw", "psignb", "psignw", "psignd"}
SSE41 = {"blendps", "blendpd", "blendvps", "blendvpd", "pblendw", "pblendvb", "dpps", "dppd", "extractps",
         "insertps", "movntdqa", "mpsadbw", "packusdw", "pcmpeqq", "pextrb", "pextrd", "pextrq", "pinsrb",
         "pinsrd", "pinsrq", "phminposuw", "pmaxsb", "pmaxsd", "pmaxud", "pmaxuw", "pminsb", "pminsd", "pminud",
         "pminuw", "pmovsxbw", "pmovsxbd", "pmovsxbq", "pmovsxwd", "pmovsxwq", "pmovsxdq", "pmovzxbw",
         "pmovzxbd", "pmovzxbq", "pmovzxwd", "pmovzxwq", "pmovzxdq", "pmuldq", "pmulld", "ptest", "roundps",
         "roundpd", "roundss", "roundsd"}
# tzcnt is absent: the compiler emits it for trailing-zero counts of non-zero values because
# processors without BMI run the same bytes (rep bsf) as bsf with the same result.
SSE42_UP = {"crc32", "crc32b", "crc32w", "crc32l", "crc32q", "pcmpestri", "pcmpestrm", "pcmpistri", "pcmpistrm",
            "pcmpgtq", "popcnt", "lzcnt", "andn", "bextr", "blsi", "blsmsk", "blsr", "bzhi", "pdep", "pext",
            "rorx", "sarx", "shlx", "shrx", "aesenc", "aesenclast", "aesdec", "aesdeclast", "aesimc",
            "aeskeygenassist", "pclmulqdq", "adcx", "adox"}
AVX2_ONLY = {"vpbroadcastb", "vpbroadcastw", "vpbroadcastd", "vpbroadcastq", "vbroadcasti128", "vperm2i128",
             "vpermd", "vpermq", "vpermps", "vpermpd", "vinserti128", "vextracti128", "vpmaskmovd", "vpmaskmovq",
             "vpsllvd", "vpsllvq", "vpsrlvd", "vpsrlvq", "vpsravd", "vpblendd", "vgatherdps", "vgatherqps",
             "vgatherdpd", "vgatherqpd", "vpgatherdd", "vpgatherqd", "vpgatherdq", "vpgatherqq"}

FLAG_RE = re.compile(r"^-m(sse|ssse|avx|fma|bmi|movbe|popcnt|lzcnt|f16c|aes|pclmul|sha|xop|tune|arch|no-)")


def path_of(source):
    stem = os.path.splitext(os.path.basename(source))[0]
    for suffix in ("ssse3movbe", "ssse3", "sse41", "avx", "sse2"):
        if stem.endswith("_" + suffix):
            return suffix
    return "sse2"


def too_high(mnemonic, operands, level):
    """Why an instruction lies above the unit's set, or None."""
    m = mnemonic
    if "zmm" in operands or re.search(r"%k[0-7]\b", operands):
        return "AVX-512"
    if m.startswith("v") and m not in ("verr", "verw"):
        if level < 6:
            return "VEX-encoded"
        if m.startswith(("vfmadd", "vfmsub", "vfnmadd", "vfnmsub")):
            return "FMA"
        if m in AVX2_ONLY or (m.startswith("vp") and "ymm" in operands and m not in ("vptest", "vpermilps",
                                                                                       "vpermilpd", "vperm2f128")):
            return "AVX2"
        return None
    if "ymm" in operands and level < 6:
        return "ymm register"
    if m in SSE42_UP:
        return "above SSE4.1"
    if m in SSE41 and level < 4:
        return "SSE4.1"
    if m in SSSE3 and level < 2:
        return "SSSE3"
    if m in SSE3 and level < 2:
        return "SSE3"
    return None


def check_instructions(obj, path, errors):
    level = LEVEL[path]
    out = subprocess.run(["objdump", "-d", "--no-show-raw-insn", obj], check=True, capture_output=True,
                         text=True).stdout
    function = "?"
    for line in out.splitlines():
        head = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if head:
            function = head.group(1)
            continue
        ins = re.match(r"^\s+[0-9a-f]+:\s+(\S+)\s*(.*)$", line)
        if not ins:
            continue
        mnemonic, operands = ins.group(1), ins.group(2)
        if mnemonic in ("rep", "repz", "repnz", "lock", "data16", "cs", "ds", "notrack", "bnd"):
            parts = operands.split(None, 1)
            if not parts:
                continue
            mnemonic, operands = parts[0], parts[1] if len(parts) > 1 else ""
        if mnemonic == "movbe":
            if path != "ssse3movbe":
                errors.append(f"{obj}: {function}: movbe outside a MOVBE unit")
            continue
        why = too_high(mnemonic, operands, level)
        if why:
            errors.append(f"{obj}: {function}: {mnemonic} {operands} ({why}) in a {path} unit")


def check_flags(obj, command, path, errors):
    words = command.split()
    mflags = [w for w in words if FLAG_RE.match(w)]
    if sorted(mflags) != sorted(PATH_FLAGS[path]):
        errors.append(f"{obj}: -m flags {mflags}, expected {PATH_FLAGS[path]}")
    if "-ffp-contract=off" not in words or any(w.startswith("-ffp-contract=") and w != "-ffp-contract=off"
                                               for w in words):
        errors.append(f"{obj}: contraction not off")
    for bad in ("-ffast-math", "-Ofast", "-funsafe-math-optimizations", "-ffinite-math-only",
                "-fassociative-math", "-freciprocal-math"):
        if bad in words:
            errors.append(f"{obj}: {bad}")
    if any("native" in w for w in words if w.startswith(("-march", "-mtune", "-mcpu"))):
        errors.append(f"{obj}: native tuning")


def weak_functions(obj):
    out = subprocess.run(["nm", "--defined-only", obj], check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        # W: a weak symbol that is not an object (a function); V, weak objects such as the
        # personality reference, hold no code.
        if len(parts) == 3 and parts[1] == "W":
            names.add(parts[2])
    return names


def main():
    commands_file, objects = sys.argv[1], sys.argv[2:]
    with open(commands_file) as f:
        entries = json.load(f)
    by_output = {}
    for e in entries:
        out = re.search(r"-o (\S+)", e["command"])
        if out:
            by_output[os.path.normpath(os.path.join(e["directory"], out.group(1)))] = e
    errors = []
    weak_paths = defaultdict(set)
    checked = defaultdict(int)
    for obj in objects:
        entry = by_output.get(os.path.normpath(obj))
        if entry is None:
            errors.append(f"{obj}: no compile command")
            continue
        path = path_of(entry["file"])
        checked[path] += 1
        check_flags(obj, entry["command"], path, errors)
        check_instructions(obj, path, errors)
        for name in weak_functions(obj):
            weak_paths[name].add(path)
    for name, paths in sorted(weak_paths.items()):
        if len(paths) > 1:
            errors.append(f"weak symbol {name} defined by units of paths {sorted(paths)}")
    for path in ("ssse3", "ssse3movbe", "sse41"):
        if not checked[path]:
            errors.append(f"no {path} units among the objects")
    for e in errors:
        print(e)
    print(f"checked {sum(checked.values())} objects ({dict(checked)}): {len(errors)} problems")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
