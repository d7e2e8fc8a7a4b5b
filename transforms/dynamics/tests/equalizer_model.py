#!/usr/bin/env python3
"""The equalizer's six sections as RBJ cookbook biquads (scipy): the independent judge
of its responses and its output. A band's width field w gives Q0 = w*(pi f/fs)/tan(pi f/fs);
a peak has Q0/sqrt(max(V, 1/V)), a peak of gain 0 is a notch of Q0/3; shelves have
S = 1 at (fs/pi)*atan(r*tan(pi f/fs)), r = max(V, 1/V)^(1/4) for the low shelf and its
inverse for the high; pass filters Q = 1/sqrt(2); a notch Q0. A shelf of gain 0 is a
pass filter at its frequency; other codes pass.

equalizer_model.py response rate master (type freq width gain)x6 freqs.f32 out.f64
equalizer_model.py filter rate master (type freq width gain)x6 channels in.f32 out.f32
"""
import math
import sys

import numpy as np
from scipy import signal


def section(code, f, w, v, fs):
    f = min(f, fs // 2)
    t = math.tan(math.pi * f / fs)
    q0 = w * (math.pi * f / fs) / t
    if v == 0 and code == 4:
        code = 2
    if v == 0 and code == 5:
        code = 1
    if code in (4, 5):
        r = max(v, 1 / v) ** 0.25
        r = r if code == 4 else 1 / r
        f = fs / math.pi * math.atan(r * math.tan(math.pi * f / fs))
    w0 = 2 * math.pi * f / fs
    c, s = math.cos(w0), math.sin(w0)
    if code in (1, 2):
        a = s / (2 / math.sqrt(2))
        if code == 1:
            b = [(1 - c) / 2, 1 - c, (1 - c) / 2]
        else:
            b = [(1 + c) / 2, -(1 + c), (1 + c) / 2]
        den = [1 + a, -2 * c, 1 - a]
    elif code == 7 or (code == 6 and v == 0):
        a = s / (2 * (q0 if code == 7 else q0 / 3))
        b = [1, -2 * c, 1]
        den = [1 + a, -2 * c, 1 - a]
    elif code == 6:
        A = math.sqrt(v)
        a = s / (2 * (q0 / math.sqrt(max(v, 1 / v))))
        b = [1 + a * A, -2 * c, 1 - a * A]
        den = [1 + a / A, -2 * c, 1 - a / A]
    elif code in (4, 5):
        A = math.sqrt(v)
        a = s / 2 * math.sqrt(2)
        k = 2 * math.sqrt(A) * a
        if code == 4:
            b = [A * ((A + 1) - (A - 1) * c + k), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - k)]
            den = [(A + 1) + (A - 1) * c + k, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - k]
        else:
            b = [A * ((A + 1) + (A - 1) * c + k), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - k)]
            den = [(A + 1) - (A - 1) * c + k, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - k]
    else:
        return [1, 0, 0, 1, 0, 0]
    return [x / den[0] for x in b] + [1, den[1] / den[0], den[2] / den[0]]


def main():
    mode, fs, master = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    bands = [tuple(float(x) for x in sys.argv[4 + 4 * k:8 + 4 * k]) for k in range(6)]
    sos = np.array([section(int(t), f, w, g, fs) for t, f, w, g in bands])
    rest = sys.argv[28:]
    if mode == 'response':
        freqs = np.fromfile(rest[0], dtype='<f4').astype(float)
        _, h = signal.sosfreqz(sos, worN=freqs, fs=fs)
        np.abs(h).astype('<f8').tofile(rest[1])
    else:
        ch = int(rest[0])
        x = np.fromfile(rest[1], dtype='<f4').reshape(-1, ch).astype(float) * master
        y = signal.sosfilt(sos, x, axis=0)
        y.astype('<f4').tofile(rest[2])


if __name__ == '__main__':
    main()
