#!/usr/bin/env python3
"""Frame-by-frame numpy model of the reverb, written from its description (mono sum,
shelves at unit gain, early taps, pre-delay, diffusion all-pass, sixteen damped lines
and the Hadamard butterfly), in single precision.

reverb_model.py in.raw out.raw rate channels revtime dry er rev room predelay hfdamp
"""
import sys

import numpy as np

f32 = np.float32
TIMES = [0.024968, 0.026743, 0.028556, 0.029574, 0.031785, 0.033768, 0.035862, 0.037093,
         0.03965, 0.041957, 0.043689, 0.046893, 0.048892, 0.051385, 0.054852, 0.057384]
EVEN = ([0.0169, 0.0265, 0.0291, 0.031], [0.34, 0.26, 0.17, 0.23])
ODD = ([0.0149, 0.0233, 0.0302, 0.0316], [0.31, 0.3, 0.22, 0.17])


def main():
    src, dst = sys.argv[1], sys.argv[2]
    rate, ch = int(sys.argv[3]), int(sys.argv[4])
    T, dry, er, rev, s, pre, h = (f32(v) for v in sys.argv[5:12])
    x = np.fromfile(src, dtype='<f4').reshape(-1, ch)
    frames = x.shape[0]
    # Late lines at the room size: a render has its parameters before Initialize.
    L = [int(rate * t * min(float(s), 3.0)) for t in TIMES]
    g = [f32(0.001 ** (float(f32(s) * f32(t)) / float(T)) / 4.0) for t in TIMES]
    lines = [np.zeros(l, dtype=f32) for l in L]
    # Early reflections as delayed taps of the mono signal.
    taps = []
    for j in range(ch):
        times, gains = EVEN if j % 2 == 0 else ODD
        taps.append([(int(f32(s) * f32(tt) * f32(rate)), f32(gg)) for tt, gg in zip(times, gains)])
    P = max(1, int(f32(pre) * f32(rate)))
    A = int(rate * float(f32(s) * f32(0.005)))
    w = np.zeros(A, dtype=f32)
    mono = np.zeros(frames, dtype=f32)
    pd = np.zeros(frames, dtype=f32)
    f = [f32(0)] * 16
    d = [f32(0)] * 16
    state = 1
    out = np.zeros_like(x)
    one = f32(1)
    for n in range(frames):
        state = (state * 214013 + 2531011) & 0xFFFFFFFF
        offset = f32(-6.3095734e-20) if ((state >> 16) & 0x7FFF) > 16383 else f32(0)
        m = offset + x[n, 0]
        for j in range(1, ch):
            m = f32(m + x[n, j])
        mono[n] = m
        p = mono[n - P] if n >= P else f32(0)
        y = f32(0.5) * p - w[n % A]
        w[n % A] = p - f32(0.5) * y
        a = y
        o = [f32(0)] * 16
        for k in range(16):
            d[k] = (one - h) * f[k] + h * d[k]
            i = n % L[k]
            o[k] = g[k] * lines[k][i]
            lines[k][i] = a + d[k]
        span = 1
        while span < 16:
            for b in range(0, 16, 2 * span):
                for i in range(span):
                    u, v = o[b + i], o[b + i + span]
                    o[b + i], o[b + i + span] = u + v, u - v
            span *= 2
        f = o
        for j in range(ch):
            e = f32(0)
            for D, gg in taps[j]:
                if n >= D:
                    e = e + gg * mono[n - D]
            out[n, j] = e * er + x[n, j] * dry + f[(j + 1) % 16] * rev
    out.astype('<f4').tofile(dst)


if __name__ == '__main__':
    main()
