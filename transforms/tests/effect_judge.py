#!/usr/bin/env python3
"""numpy/scipy references for the effect tests.

effect_judge.py <what> <in.raw> <out.raw> args...: reads interleaved float32 frames,
writes the reference as float32 (or float64 for the measures). Each reference follows
the effect's own description (formulas and operation order), written here again in
numpy, never from the C++ code.
"""
import sys

import numpy as np
from scipy import signal

f32 = np.float32


def read(path):
    return np.fromfile(path, dtype='<f4')


def write(path, values, dtype='<f4'):
    np.asarray(values, dtype=dtype).ravel().tofile(path)


def fade(x, function, direction, length, channels):
    frames = len(x) // channels
    k = np.arange(frames, dtype=np.float64)
    ratio = k / length
    h = (ratio if direction == 0 else 1.0 - ratio).astype(f32)
    if function == 1:
        t = h.astype(np.float64) * 1000.0
        lg = np.log10(t.astype(f32).astype(np.float64), where=t > 1.0, out=np.zeros_like(t)).astype(f32)
        g = np.where(t > 1.0, f32(20.0) * lg / f32(60.0), f32(0.0)).astype(f32)
    elif function == 2:
        g = (10.0 ** ((h.astype(np.float64) - 1.0) * 60.0 / 20.0)).astype(f32)
    elif function == 3:
        a = (h * f32(3.1415927)).astype(f32)
        c = np.cos(a.astype(np.float64)).astype(f32)
        g = (f32(0.5) - (c * f32(0.5)).astype(f32)).astype(f32)
    else:
        g = h
    y = x[:frames * channels].reshape(frames, channels) * g[:, None]
    return np.concatenate([y.astype(f32).ravel(), x[frames * channels:]])


def curve(x, length, channels, points):
    n = len(points) // 2
    px = [f32(points[2 * i]) for i in range(n)]
    py = [f32(points[2 * i + 1]) for i in range(n)]
    frames = len(x) // channels
    y = x.copy().reshape(-1)
    pos = 0
    start = int(float(px[0]) * length)
    gain = py[0]
    end = int(float(px[1]) * length)
    nxt = 1
    inc = f32((float(py[1]) - float(py[0])) / (end - start)) if end != start else f32(0)
    for f in range(frames):
        while end is not None and pos == end:
            start = end
            gain = py[min(nxt, n - 1)]
            nxt += 1
            if nxt < n:
                end = int(float(px[nxt]) * length)
                inc = f32((float(py[nxt]) - float(gain)) / (end - start)) if end != start else f32(0)
            else:
                end = None
                inc = f32(0)
        g = f32(gain * f32(2.0))
        y[f * channels:(f + 1) * channels] = (y[f * channels:(f + 1) * channels] * g).astype(f32)
        pos += 1
        gain = f32(gain + inc)
        if pos >= length:
            pos = 0
    return y


def bandpass(rate, f0, bw):
    """Second-order band-pass by the bilinear transform with pre-warped centre and
    bandwidth: H(s) = (B s) / (s^2 + B s + W0^2)."""
    K = np.tan(np.pi * np.float32(np.pi * f0 / rate) / np.pi)  # tan of the float angle
    Kw = np.tan(np.pi * bw / rate)
    N = Kw / (1 + Kw)
    b = [N, 0.0, -N]
    a = [1.0, -2.0 * np.cos(2.0 * np.float32(np.pi * f0 / rate)) / (1 + Kw), (1 - Kw) / (1 + Kw)]
    return b, a


def enhancer(x, rate, channels, depth):
    frames = len(x) // channels
    X = x[:frames * channels].reshape(frames, channels).astype(np.float64)
    b, a = bandpass(rate, 2000.0, 1500.0)
    L = max(rate // 50, 1)
    w = float(f32(depth))
    u = 1.0 - w
    Y = np.empty_like(X)
    for c in range(channels):
        band = signal.lfilter(b, a, X[:, c])
        rest = X[:, c] - band
        d = np.concatenate([np.zeros(L), band[:-L]])[:frames]
        y = w * d + u * band if c == 0 else u * band - w * d
        Y[:, c] = rest + y
    return np.concatenate([Y.astype(f32).ravel(), x[frames * channels:]])


def distortion(x, rate, channels, drive, fuzz, level, cutoff):
    frames = len(x) // channels
    X = x[:frames * channels].reshape(frames, channels).astype(np.float64)
    bh, ah = signal.butter(2, 250.0, 'highpass', fs=rate)
    bl, al = signal.butter(2, min(cutoff, 0.49 * rate), 'lowpass', fs=rate)
    Y = np.empty_like(X)
    for c in range(channels):
        h = signal.lfilter(bh, ah, X[:, c])
        curve_out = np.empty(frames)
        fb = 0.0
        for m in range(frames):
            u = h[m] * drive + fuzz * fb
            yv = 1.0 if u > 1 else (-1.0 if u < -1 else 2 * u - u * abs(u))
            curve_out[m] = yv
            fb = yv
        low = signal.lfilter(bl, al, curve_out)
        Y[:, c] = (low + X[:, c]) * level
    return np.concatenate([Y.astype(f32).ravel(), x[frames * channels:]])


def mixer(x, channels, matrix):
    g = np.array(matrix, dtype=f32).reshape(8, 8)
    frames = len(x) // channels
    X = x[:frames * channels].reshape(frames, channels)
    Y = np.empty_like(X)
    for o in range(channels):
        s = (X[:, 0] * g[0, o]).astype(f32)
        for i in range(1, channels):
            s = (s + (X[:, i] * g[i, o]).astype(f32)).astype(f32)
        Y[:, o] = s
    return np.concatenate([Y.ravel(), x[frames * channels:]])


def comb(x, channels, dry, echo, L, feedback):
    frames = len(x) // channels
    X = x[:frames * channels].reshape(frames, channels)
    Y = np.empty_like(X)
    line = np.zeros((L, channels), dtype=f32)
    dry, echo, feedback = f32(dry), f32(echo), f32(feedback)
    for m in range(frames):
        k = m % L
        d = line[k].copy()
        line[k] = (X[m] + (feedback * d).astype(f32)).astype(f32)
        Y[m] = ((dry * X[m]).astype(f32) + (echo * d).astype(f32)).astype(f32)
    return np.concatenate([Y.ravel(), x[frames * channels:]])


def riaa_db(freqs, rate, mono_out, emphasis):
    """Measured response of the effect's impulse response (mono_out) and of the analog
    RIAA curve, both in dB normalised at 1 kHz: rows (ours, analog)."""
    h = mono_out.astype(np.float64)
    w, H = signal.freqz(h, worN=np.asarray(freqs, dtype=float), fs=rate)
    ours = 20 * np.log10(np.abs(H))
    t1, t2, t3 = 3180e-6, 318e-6, 75e-6
    s = 2j * np.pi * np.asarray(list(freqs) + [1000.0])
    A = (1 + s * t2) / ((1 + s * t1) * (1 + s * t3))
    if emphasis:
        A = 1 / A
    analog = 20 * np.log10(np.abs(A))
    w1, H1 = signal.freqz(h, worN=[1000.0], fs=rate)
    ours = ours - 20 * np.log10(np.abs(H1[0]))
    analog = analog[:-1] - analog[-1]
    return np.concatenate([ours, analog])


def main():
    what, src, dst = sys.argv[1], sys.argv[2], sys.argv[3]
    a = [float(v) for v in sys.argv[4:]]
    x = read(src)
    if what == 'fade':
        write(dst, fade(x, int(a[0]), int(a[1]), int(a[2]), int(a[3])))
    elif what == 'curve':
        write(dst, curve(x, int(a[0]), int(a[1]), a[2:]))
    elif what == 'enhancer':
        write(dst, enhancer(x, int(a[0]), int(a[1]), a[2]))
    elif what == 'distortion':
        write(dst, distortion(x, int(a[0]), int(a[1]), a[2], a[3], a[4], a[5]))
    elif what == 'mixer':
        write(dst, mixer(x, int(a[0]), a[1:]))
    elif what == 'comb':
        write(dst, comb(x, int(a[0]), a[1], a[2], int(a[3]), a[4]))
    elif what == 'riaa':
        freqs = a[3:]
        write(dst, riaa_db(freqs, int(a[0]), x, int(a[1])), '<f4')
    else:
        raise SystemExit('unknown reference ' + what)


main()
