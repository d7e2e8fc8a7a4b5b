"""Reference for the library's random fills, written from the generator's definition.

Usage: ref_random.py uniform|gaussian seed length a b
Prints the float bits of every element (hex) and then the final seed.
"""
import math
import struct
import sys

import numpy as np

M32 = 0xFFFFFFFF


def signed(v):
    v &= M32
    return v - (1 << 32) if v & 0x80000000 else v


def combined(seed):
    """Yields v(0), v(1), ... and records the last subtract-with-borrow value in state[0]."""
    s = seed & M32
    u = {0: s}
    u[-1] = (69069 * s + 1013904243) & M32
    u[-2] = (69069 * u[-1] + 1013904243) & M32
    borrow = 1
    L = 2061989128
    n = 0
    while True:
        n += 1
        t = (u[n - 2] - u[n - 3] - borrow) & M32
        borrow = 1 if signed(t) < 0 else 0
        u[n] = (t - 18 * borrow) & M32
        del u[n - 3]
        state[0] = u[n]
        yield signed(L + u[n])
        L = (69069 * L + 1013904243) & M32


def f32(x):
    return np.float32(x)


def bits(x):
    return struct.unpack("<I", struct.pack("<f", float(x)))[0]


state = [0]
kind, seed, length, a, b = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
gen = combined(seed)
out = []
if kind == "uniform":
    low, high = f32(a), f32(b)
    mid = float(np.float32(low + high)) * 0.5
    scale = float(np.float32(high - low)) * struct.unpack("<d", bytes.fromhex("070000000000F03D"))[0]
    for _ in range(length):
        out.append(f32(mid + scale * next(gen)))
else:
    mean, sd = f32(a), float(f32(b))
    gscale = struct.unpack("<d", bytes.fromhex("09FDFFFFFFFFFF3D"))[0]

    def draw():
        while True:
            x = next(gen) * gscale
            y = next(gen) * gscale
            s = x * x + y * y
            if s >= 1.0 or s == 0.0:
                continue
            return x, y, math.sqrt((math.log(s) * -2.0) / s)

    x, y, r = draw()
    i = 0
    while i + 1 < length:
        out.append(f32(y * sd * r) + mean)
        out.append(f32(x * sd * r) + mean)
        x, y, r = draw()
        i += 2
    if i < length:
        out.append(f32(y * sd * r) + mean)
print(" ".join("%d" % bits(v) for v in out))
print(signed(state[0]))
