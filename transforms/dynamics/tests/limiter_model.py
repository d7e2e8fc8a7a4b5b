#!/usr/bin/env python3
"""Frame-by-frame model of the look-ahead limiter, written from its description in
its own operation order, in single precision: the audio waits L frames, the detector
reads the frame L ahead, held peak, attack or release of the envelope, threshold
floor, 1/envelope, clip, output gain; the withheld frames leave on the same path with
silence read past the end. The output is the whole stream, tail included.

limiter_model.py in.raw out.raw rate channels threshold lookahead release outgain
"""
import sys

import numpy as np

f32 = np.float32


def main():
    src, dst = sys.argv[1], sys.argv[2]
    rate, ch = int(sys.argv[3]), int(sys.argv[4])
    thr, la, rel, gain = (f32(v) for v in sys.argv[5:9])
    x = np.fromfile(src, dtype='<f4').reshape(-1, ch).astype(f32)
    x[~np.isfinite(x)] = 0
    L = int(la * f32(rate))
    a_att = f32(10.0 ** (-3.0 / (float(la) * rate)))
    a_rel = f32(10.0 ** (-3.0 / (float(rel) * rate)))
    floor = f32(0.031622777)
    t = max(thr, floor)
    one = f32(1)
    frames = x.shape[0]
    det = np.vstack([x[L:], np.zeros((min(L, frames), ch), dtype=f32)])
    peaks = np.abs(det).max(axis=1).astype(f32)
    y = np.empty_like(x)
    env = f32(0)
    held = f32(0)
    since = 0
    for u in range(frames):
        p = peaks[u]
        if p > held:
            held = p
            since = 0
        else:
            since += 1
        if held > env:
            env = f32(f32(f32(one - a_att) * env) + f32(a_att * held))
        elif since >= L:
            held = f32(held * a_rel)
            env = f32(f32(f32(one - a_rel) * held) + f32(a_rel * env))
        if t >= env:
            env = t
        g = f32(one / env) if env > 0 else one
        v = np.clip((x[u] * g).astype(f32), -1, 1).astype(f32)
        y[u] = (v * gain).astype(f32)
    y.astype('<f4').tofile(dst)


if __name__ == '__main__':
    main()
