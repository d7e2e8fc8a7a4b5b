"""Bit-level models of the logarithm and of the cosine-based and triangular windows, in
numpy float32/float64 and the C library's cosine (Python's math.cos).

Usage: ref_models.py seed case ...
  ln:n:srcmod:dstmod      a block of n positive floats (plus specials), the source and
                          destination addresses modulo 16
  hamming:n, hann:n, bartlett:n, blackman:n:alpha
  bartlett5:n             the triangle window of path 5
  goertzel:n:f            the bin of n random samples at relative frequency f
  tone:n:m:f:phase:hint   a tone of n samples (output: samples, then the new phase)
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


def bartlett_path5(x):
    """Path 5: its own single-precision step 2/(n - 1), pair k weighted by f32(k) * step."""
    n = len(x)
    y = list(x)
    y[0] = y[n - 1] = f32(0)
    if n == 3:
        return y
    s = f32(f32(2) / f32(n - 1))
    for k in range(1, n // 2):
        w = f32(f32(k) * s)
        y[k], y[n - 1 - k] = f32(x[k] * w), f32(x[n - 1 - k] * w)
    return y


def goertzel(x, f):
    n = len(x)
    w = float(f32(f)) * 6.283185307179586
    c, s = math.cos(w), math.sin(w)
    c2, s2 = (c * (c + c)) - 1.0, (c + c) * s
    C = [f32(1), f32(c), f32(c2), f32((((c * 4.0) * c) - 3.0) * c), f32(((c2 + c2) * c2) - 1.0)]
    S = [f32(0), f32(s), f32(s2), f32((3.0 - ((s * 4.0) * s)) * s), f32((c2 + c2) * s2)]
    mS = [f32(0)] + [f32(-v) for v in S[1:]]
    off = fb(0x33D6BF95)

    def rot(z, q):
        a, b = z
        return (f32(f32(a * C[q]) + f32(b * S[q])), f32(f32(b * C[q]) + f32(a * mS[q])))

    def step(p, xv, o):
        a, b = p
        return (f32(f32(f32(a * C[4]) + xv) + f32(b * S[4])), f32(f32(f32(b * C[4]) + o) + f32(a * mS[4])))

    def add(u, v):
        return (f32(u[0] + v[0]), f32(u[1] + v[1]))

    r = n % 4
    P = [(f32(0), f32(0))] * 4
    for j in range(n - 4, r - 1, -4):
        P = [step(P[p], x[j + p], off) for p in range(4)]
    if r == 0:
        X = add(add(rot(P[2], 2), rot(P[0], 0)), add(rot(P[3], 3), rot(P[1], 1)))
    elif r == 1:
        X = add(add(add(rot(P[2], 3), rot(P[0], 1)), add(rot(P[3], 4), rot(P[1], 2))), (x[0], f32(0)))
    elif r == 2:
        b2, b3 = step(P[2], x[0], off), step(P[3], x[1], off)
        X = add(add(rot(b2, 0), rot(P[0], 2)), add(rot(b3, 1), rot(P[1], 3)))
    else:
        b2, b3, p1 = step(P[2], x[1], off), step(P[3], x[2], off), step(P[1], x[0], f32(0))
        X = add(add(rot(b2, 1), rot(P[0], 3)), add(rot(b3, 2), p1))
    return X


def tone(n, m, f, phi, hint):
    w = float(f32(f)) * 6.283185307179586
    M, ph = float(f32(m)), float(f32(phi))
    xx = n * w + ph
    p = f32(xx - math.floor(xx * 0.15915494309189535) * 6.283185307179586)
    newphase = f32(0) if (p < 0 or float(p) >= 6.283185307179586) else p
    t = 2.0 * math.cos(w)
    y = [f32(0)] * n
    if hint != 1:
        v = [math.cos(ph) * M, math.cos(ph + w) * M]
        v.append(v[1] * t - v[0])
        v.append(t * v[2] - v[1])
        T = t * t - 2.0
        for i in range(4, n):
            v.append(v[i - 2] * T - v[i - 4])
        y = [f32(e) for e in v[:n]]
    else:
        q = t * t * (t * t - 4.0) + 2.0
        c = f32(q * q - 2.0)
        for b in range(0, n, 1024):
            end = min(b + 1024, n)
            y0 = math.cos(b * w + ph) * M
            y[b] = f32(y0)
            if b + 1 >= end:
                continue
            y1 = math.cos((b + 1) * w + ph) * M
            y[b + 1] = f32(y1)
            for i in range(b + 2, min(b + 16, end)):
                y2 = t * y1 - y0
                y[i] = f32(y2)
                y0, y1 = y1, y2
            for i in range(b + 16, end):
                y[i] = f32(f32(c * y[i - 8]) - y[i - 16])
    return y, newphase


for case in sys.argv[2:]:
    f = case.split(":")
    if f[0] == "goertzel":
        n = int(f[1])
        x = [f32(v) for v in rng.uniform(-1, 1, n).astype(np.float32)]
        X = goertzel(x, float(f[2]))
        print(" ".join(str(bits(v)) for v in x))
        print(bits(X[0]), bits(X[1]))
        continue
    if f[0] == "tone":
        y, ph = tone(int(f[1]), float(f[2]), float(f[3]), float(f[4]), int(f[5]))
        print(0)
        print(" ".join(str(bits(v)) for v in y + [ph]))
        continue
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
    elif f[0] == "bartlett5":
        y = bartlett_path5(x)
    else:
        y = bartlett(x)
    print(" ".join(str(bits(v)) for v in x))
    print(" ".join(str(bits(v)) for v in y))
