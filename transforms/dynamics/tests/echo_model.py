#!/usr/bin/env python3
"""A tap of the multi-tap delay whose feedback passes a low-pass, as one rational
transfer function for scipy.signal.lfilter.

lowpass_tap <in> <out> <rate> <channels> <frames L> <dry> <w> <feedback> <corner Hz>
    v = LP(x + feedback * v delayed by L), out = dry * x + w * (v delayed by L), per
    channel, with LP the second-order Butterworth low-pass (the cookbook's, Q = 1/sqrt 2).
"""
import sys

import numpy as np
from scipy.signal import lfilter


def butter_lowpass(f, rate):
    w = 2 * np.pi * f / rate
    alpha = np.sin(w) / (2 / np.sqrt(2))
    b = np.array([(1 - np.cos(w)) / 2, 1 - np.cos(w), (1 - np.cos(w)) / 2])
    a = np.array([1 + alpha, -2 * np.cos(w), 1 - alpha])
    return b / a[0], a / a[0]


def lowpass_tap(args):
    src, dst, rate, channels, L, dry, w, fb, f = args
    rate, channels, L = int(rate), int(channels), int(L)
    dry, w, fb, f = float(dry), float(w), float(fb), float(f)
    x = np.fromfile(src, dtype='<f4').reshape(-1, channels).astype(np.float64)
    b, a = butter_lowpass(f, rate)
    # V = B X / (A - fb B z^-L); the output adds w z^-L V to dry X.
    den = np.zeros(L + 3)
    den[:3] = a
    den[L:L + 3] -= fb * b
    num = np.zeros(L + 3)
    num[L:L + 3] = w * b
    y = dry * x + lfilter(num, den, x, axis=0)
    y.astype('<f4').tofile(dst)


if __name__ == '__main__':
    {'lowpass_tap': lowpass_tap}[sys.argv[1]](sys.argv[2:])
