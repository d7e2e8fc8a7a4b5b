"""Bit-level models of the logarithm and of the cosine-based and triangular windows, in
numpy float32/float64 and the C library's cosine (Python's math.cos).

Usage: ref_models.py seed case ...
  ln:n:srcmod:dstmod      a block of n positive floats (plus specials), the source and
                          destination addresses modulo 16
  hamming:n, hann:n, bartlett:n, blackman:n:alpha
For each case prints a line of input bits and a line of output bits.
"""
import math
import struct
import sys

import numpy as np

f32, f64 = np.float32, np.float64
rng = np.random.default_rng(int(sys.argv[1]))


def fb(b):
    return np.array([b], dtype=np.uint32).view(np.float32)[0]


def bits(v):
    return int(np.array([v], dtype=np.float32).view(np.uint32)[0])


C = [fb(0x3E7353DA), fb(0x3E920CCA), fb(0x3ECCCD95), fb(0x3F2AAAAA)]
LN2 = fb(0x3F317218)


def split(b):
    e = ((b & 0xFF800000) - 0x3F000000) & 0xFFFFFFFF
    e = (e - (1 << 32) if e & 0x80000000 else e) >> 23
    m = b & 0x007FFFFF
    if m < 0x003504F2:
        return e - 1, fb(m | 0x3F800000)
    return e, fb(m | 0x3F000000)


def ln_block(xbits, srcmod, dstmod):
    n = len(xbits)
    parts = [split(b) for b in xbits]
    s = [None] * n
    one = f32(1)

    def small(k):
        f = parts[k][1]
        s[k] = f32(f32(f - one) / f32(f + one))

    i = 0
    if n >= 32 and srcmod == dstmod and dstmod % 4 == 0:
        while i < n and (dstmod + 4 * i) % 16 != 0:
            small(i)
            i += 1
        while i + 8 <= n:
            for j in range(4):
                fa, fbb = parts[i + j][1], parts[i + 4 + j][1]
                ap, bp = f32(fa + one), f32(fbb + one)
                d = f32(one / f32(ap * bp))
                s[i + j] = f32(f32(f32(fa - one) * bp) * d)
                s[i + 4 + j] = f32(f32(f32(fbb - one) * ap) * d)
            i += 8
    while i < n:
        small(i)
        i += 1
    out = []
    for k in range(n):
        e = parts[k][0]
        z = f32(s[k] * s[k])
        p = f32(f32(C[0] * z) + C[1])
        p = f32(f32(p * z) + C[2])
        p = f32(f32(p * z) + C[3])
        p = f32(f32(p * z) + f32(2))
        y = f32(f32(p * s[k]) + f32(f32(e) * LN2))
        b = xbits[k]
        if e < -62 or e > 63:
            if b == 0:
                y = fb(0xFF800000)
            elif b & 0x80000000:
                y = fb(0xFFC00000)
            elif b & 0x7FC00000 == 0x7FC00000:
                y = fb(b)
        out.append(bits(y))
    return out


def raised_cosine(x, A, B):
    n = len(x)
    c1 = math.cos(6.283185307179586 / (n - 1))
    c2 = math.cos(12.566370614359172 / (n - 1))
    b, t1, t2 = A * c1, c1 + c1, c2 + c2
    a = []
    y = list(x)
    for k in range(n // 2):
        if k == 0:
            ak = A
        elif k == 1:
            ak = (t1 * A) - b
        elif k < 4:
            ak = (t1 * a[k - 1]) - a[k - 2]
        else:
            ak = (t2 * a[k - 2]) - a[k - 4]
        a.append(ak)
        w = f32(B - ak)
        y[k] = f32(x[k] * w)
        y[n - 1 - k] = f32(x[n - 1 - k] * w)
    return y


def blackman(x, alpha):
    n = len(x)
    y = list(x)
    if n == 3:
        y[0] = y[2] = f32(0)
        return y
    c1 = math.cos(6.283185307179586 / (n - 1))
    b, t1 = 0.5 * c1, c1 + c1
    m = n // 2
    prev, xk = b, 0.5
    da = float(alpha)
    ap5, m4a = f32(alpha + f32(0.5)), f32(f32(-4) * alpha)
    for k in range(m):
        if m <= 512 and k < m - m % 4:
            xf = f32(xk)
            w = f32(f32(f32(xf * xf) * m4a) + f32(ap5 - xf))
            y[k], y[n - 1 - k] = f32(x[k] * w), f32(x[n - 1 - k] * w)
        else:
            xd = float(f32(xk)) if m <= 512 else xk
            w = ((da + 0.5) - xd) - ((xd * xd) * (4.0 * da))
            y[k], y[n - 1 - k] = f32(float(x[k]) * w), f32(float(x[n - 1 - k]) * w)
        prev, xk = xk, (t1 * xk) - prev
    y[0] = y[n - 1] = f32(0)
    return y


def bartlett(x):
    n = len(x)
    y = list(x)
    if n == 3:
        y[0] = y[2] = f32(0)
        return y
    s = f32(2.0 / (n - 1))
    m = n // 2
    k = 0
    wd = 0.0
    if m <= 640:
        w = [f32(f32(j) * s) for j in range(4)]
        s4 = f32(f32(4) * s)
        while k + 4 <= m:
            for j in range(4):
                y[k + j], y[n - 1 - k - j] = f32(x[k + j] * w[j]), f32(x[n - 1 - k - j] * w[j])
                w[j] = f32(w[j] + s4)
            k += 4
        wd = float(w[0]) if k else 0.0
    while k < m:
        y[k], y[n - 1 - k] = f32(float(x[k]) * wd), f32(float(x[n - 1 - k]) * wd)
        k += 1
        wd += float(s)
    return y


for case in sys.argv[2:]:
    f = case.split(":")
    if f[0] == "ln":
        n, srcmod, dstmod = int(f[1]), int(f[2]), int(f[3])
        x = (rng.random(n) * np.exp2(rng.integers(-70, 70, n))).astype(np.float32).view(np.uint32).tolist()
        for k in range(0, n, 37):
            x[k] = [0, 0x80000000, 0x7FC01234, 0x7F800000, 0x00000123, 0xBF800000][(k // 37) % 6]
        print(" ".join(map(str, x)))
        print(" ".join(map(str, ln_block(x, srcmod, dstmod))))
        continue
    n = int(f[1])
    x = [f32(v) for v in (rng.standard_normal(n) * 3).astype(np.float32)]
    if f[0] == "hamming":
        y = raised_cosine(x, struct.unpack("<d", bytes.fromhex("713D0AD7A370DD3F"))[0], struct.unpack("<d", bytes.fromhex("48E17A14AE47E13F"))[0])
    elif f[0] == "hann":
        y = raised_cosine(x, 0.5, 0.5) if n > 3 else [f32(0), x[1], f32(0)]
    elif f[0] == "blackman":
        y = blackman(x, f32(float(f[2])))
    else:
        y = bartlett(x)
    print(" ".join(str(bits(v)) for v in x))
    print(" ".join(str(bits(v)) for v in y))
