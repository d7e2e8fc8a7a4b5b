"""Reference sums in the library's summation orders, in numpy float32/float64.

Usage: ref_sums.py seed [--ssse3 | --avx] n:lane ...
  lane: the vector's address modulo 16, divided by 4 (0 to 3); the address modulo 32 is
  taken as 4 lane.
  --ssse3: the orders of paths 2 and 3, which keep their totals in x87 extended precision
  (numpy's longdouble) and sum an unaligned head one by one before the fast blocks.
  --avx: the sums of path 5, widened to double: the accurate one in two four-lane chains
  after a sequential head, the fast one in four eight-lane single chains after a
  single-precision head (the norm is the same on every path).
For each case prints a line of data bits, then a line with the bits of the accurate sum,
the fast sum and the L2 norm.
"""
import sys

import numpy as np

rng = np.random.default_rng(int(sys.argv[1]))
f32, f64 = np.float32, np.float64


ssse3 = len(sys.argv) > 2 and sys.argv[2] == "--ssse3"
avx = len(sys.argv) > 2 and sys.argv[2] == "--avx"
wide = np.longdouble if ssse3 else f64


def accurate(x):
    s = [wide(0.0)] * 8  # s[slot]
    full = len(x) // 8
    for i in range(full):
        s = [s[(j - 1) % 8] + wide(x[8 * i + (j - 1) % 8]) for j in range(8)]
    for v in x[8 * full:]:
        s[0] = s[0] + wide(v)
    return f32(((s[4] + s[0]) + (s[2] + s[6])) + ((s[1] + s[5]) + (s[3] + s[7])))


def block(b):
    r = [f32(0)] * 4
    q = len(b) // 16
    if q:
        p = [[f32(0)] * 4 for _ in range(4)]
        for g in range(q):
            for v in range(4):
                for j in range(4):
                    p[v][j] = f32(p[v][j] + b[16 * g + 4 * v + j])
        r = [f32((p[0][j] + p[2][j]) + (p[1][j] + p[3][j])) for j in range(4)]
    i = 16 * q
    while len(b) - i >= 4:
        for j in range(4):
            r[j] = f32(r[j] + b[i + j])
        i += 4
    if len(b) - i >= 2:
        r[0] = f32(r[0] + b[i])
        r[1] = f32(r[1] + b[i + 1])
        i += 2
    if len(b) - i == 1:
        r[0] = f32(r[0] + b[i])
    return f32(r[0] + r[2]), f32(r[1] + r[3])


def fast_ssse3(x, lane):
    t = wide(0.0)
    i = 0
    while lane and i < len(x):
        t = t + wide(x[i])
        i += 1
        lane = (lane + 1) % 4
    while True:
        b = x[i:i + 32768]
        t0, t1 = block(b)
        t = t + wide(t0)
        t = t + wide(t1)
        if len(b) < 32768:
            return f32(t)
        i += 32768


def fast(x, lane):
    if ssse3:
        return fast_ssse3(x, lane)
    t = f64(0.0)
    if lane:
        for v in x:
            t = t + f64(v)
        return f32(t)
    i = 0
    while True:
        b = x[i:i + 32768]
        t0, t1 = block(b)
        t = (t + f64(t0)) + f64(t1)
        if len(b) < 32768:
            return f32(t)
        i += 32768


def norm(x, lane):
    u, v = [f32(0)] * 4, [f32(0)] * 4
    sq = lambda a: f32(a * a)
    i = 0
    if lane:
        p = 4 - lane
        if len(x) > p:
            if p >= 2:
                u[0] = f32(u[0] + sq(x[0]))
                u[1] = f32(u[1] + sq(x[1]))
                i = 2
            if p & 1:
                u[0] = f32(u[0] + sq(x[i]))
                i += 1
    while len(x) - i >= 8:
        for j in range(4):
            u[j] = f32(u[j] + sq(x[i + j]))
            v[j] = f32(v[j] + sq(x[i + 4 + j]))
        i += 8
    if len(x) - i >= 4:
        for j in range(4):
            u[j] = f32(u[j] + sq(x[i + j]))
        i += 4
    if len(x) - i >= 2:
        u[0] = f32(u[0] + sq(x[i]))
        u[1] = f32(u[1] + sq(x[i + 1]))
        i += 2
    if len(x) - i == 1:
        u[0] = f32(u[0] + sq(x[i]))
    w = [f32(u[j] + v[j]) for j in range(4)]
    return np.sqrt(f32((w[0] + w[2]) + (w[1] + w[3])))


def sequential(x):
    t = f64(0.0)
    for v in x:
        t = t + f64(v)
    return t


def accurate_avx(x, lane):
    n, a = len(x), 4 * lane
    h = (32 - a) // 4 if a else 0
    if n < h + 8:
        return f32(sequential(x))
    e = n - ((n - h) % 8)
    b, c = [sequential(x[:h]), f64(0), f64(0), f64(0)], [f64(0)] * 4
    for i in range(h, e, 8):
        b = [b[j] + f64(x[i + j]) for j in range(4)]
        c = [c[j] + f64(x[i + 4 + j]) for j in range(4)]
    d = [b[j] + c[j] for j in range(4)]
    t = (d[0] + d[2]) + (d[1] + d[3])
    for v in x[e:]:
        t = t + f64(v)
    return f32(t)


def fast_avx(x, lane):
    a, t, i = 4 * lane, [f64(0)] * 4, 0
    if a:
        h = min(8 - a // 4, len(x))
        head = f32(0)
        for v in x[:h]:
            head = f32(head + v)
        t[0], i = f64(head), h

    def passes(acc, count):
        nonlocal i
        for _ in range(count):
            for v in range(4):
                for j in range(8):
                    acc[v][j] = f32(acc[v][j] + x[i + 8 * v + j])
            i += 32

    rest = len(x) - i
    for _ in range(rest // 8192):
        e = [[f32(0)] * 8 for _ in range(4)]
        passes(e, 256)
        f = [f32(f32(e[0][j] + e[2][j]) + f32(e[1][j] + e[3][j])) for j in range(8)]
        t = [t[j] + (f64(f[j]) + f64(f[j + 4])) for j in range(4)]
    r = rest % 8192
    hh = [[f32(0)] * 8 for _ in range(4)]
    passes(hh, r // 32)
    h0 = [f32(hh[0][j] + hh[2][j]) for j in range(8)]
    h1 = [f32(hh[1][j] + hh[3][j]) for j in range(8)]
    if r & 16:
        h0 = [f32(h0[j] + x[i + j]) for j in range(8)]
        h1 = [f32(h1[j] + x[i + 8 + j]) for j in range(8)]
        i += 16
    h0 = [f32(h0[j] + h1[j]) for j in range(8)]
    for width in (8, 4, 2, 1):
        if r & width:
            for j in range(width):
                h0[j] = f32(h0[j] + x[i + j])
            i += width
    t = [t[j] + (f64(h0[j]) + f64(h0[j + 4])) for j in range(4)]
    return f32((t[0] + t[1]) + (t[2] + t[3]))


def bits(v):
    return int(np.array([v], dtype=np.float32).view(np.uint32)[0])


for case in sys.argv[3 if ssse3 or avx else 2:]:
    n, lane = (int(v) for v in case.split(":"))
    x = (rng.standard_normal(n) * np.exp2(rng.integers(-8, 9, n))).astype(np.float32)
    print(" ".join(str(b) for b in x.view(np.uint32)))
    if avx:
        print(bits(accurate_avx(x, lane)), bits(fast_avx(x, lane)), bits(norm(x, lane)))
    else:
        print(bits(accurate(x)), bits(fast(x, lane)), bits(norm(x, lane)))
