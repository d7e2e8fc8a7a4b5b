#!/usr/bin/env python3
"""Measures what the modulator does to noise, from the audio alone.

track <raw> <rate> <channels> <channel> <lo_ms> <hi_ms> <f_guess>
    The delay of a modulated comb (dry plus one delayed copy) per 20 ms frame: the
    peak of the real cepstrum between lo and hi. Prints the track's low and high
    ends in ms (1st and 99th percentile after a 5-frame median) and the period of its
    fundamental in seconds (the strongest sinusoid fitted near f_guess Hz).
notches <in raw> <out raw> <rate> <channels> <channel> <t> <f1> [f2 ...]
    The response |Sxy / Sxx| of four 4096-sample Hann segments around t seconds; for
    each expected notch f the frequency of the deepest bin within 15 % of f. Prints
    the frequencies and the bin width.
"""
import sys

import numpy as np
from scipy.signal import medfilt


def load(path, channels, channel):
    return np.fromfile(path, dtype='<f4').reshape(-1, channels)[:, channel].astype(np.float64)


def track(args):
    path, rate, channels, channel, lo, hi, guess = args
    rate, channels, channel = int(rate), int(channels), int(channel)
    lo, hi, guess = float(lo), float(hi), float(guess)
    x = load(path, channels, channel)
    n = int(round(0.02 * rate))
    window = np.hanning(n)
    q_lo, q_hi = int(np.floor(lo * rate / 1000.0)), int(np.ceil(hi * rate / 1000.0))
    delays = []
    for start in range(0, len(x) - n, n):
        frame = x[start:start + n] * window
        spectrum = np.abs(np.fft.rfft(frame, 4 * n)) + 1e-12
        cep = np.fft.irfft(np.log(spectrum))
        part = cep[q_lo:q_hi + 1]
        k = int(np.argmax(part))
        shift = 0.0
        if 0 < k < len(part) - 1:
            a, b, c = part[k - 1], part[k], part[k + 1]
            shift = 0.5 * (a - c) / (a - 2 * b + c)
        delays.append((q_lo + k + shift) * 1000.0 / rate)
    d = medfilt(np.array(delays), 5)[3:-3]
    t = (np.arange(len(d)) + 3.5) * n / rate
    centred = d - d.mean()
    freqs = np.linspace(0.5 * guess, 1.5 * guess, 4001)
    power = [abs(np.sum(centred * np.exp(-2j * np.pi * f * t))) for f in freqs]
    f = freqs[int(np.argmax(power))]
    print(f'{np.percentile(d, 1):.6f} {np.percentile(d, 99):.6f} {1.0 / f:.6f}')


def notches(args):
    src, out, rate, channels, channel, t = args[:6]
    expected = [float(f) for f in args[6:]]
    rate, channels, channel, t = int(rate), int(channels), int(channel), float(t)
    x, y = load(src, channels, channel), load(out, channels, channel)
    # The transfer function as cross over auto spectrum, averaged over four half-
    # overlapping Hann segments of 4096 samples centred at t (a sweep that turns at t
    # moves little within them).
    n, hop, segments = 4096, 2048, 4
    first = int(t * rate) - (n + (segments - 1) * hop) // 2
    w = np.hanning(n)
    sxy = np.zeros(n // 2 + 1, dtype=complex)
    sxx = np.zeros(n // 2 + 1)
    for k in range(segments):
        a = first + k * hop
        X = np.fft.rfft(x[a:a + n] * w)
        Y = np.fft.rfft(y[a:a + n] * w)
        sxy += Y * np.conj(X)
        sxx += np.abs(X) ** 2
    h = np.abs(sxy) / sxx
    bin_hz = rate / n
    found = []
    for f in expected:
        a, b = int(0.85 * f / bin_hz), int(np.ceil(1.15 * f / bin_hz))
        found.append((a + int(np.argmin(h[a:b + 1]))) * bin_hz)
    print(' '.join(f'{f:.3f}' for f in found), f'{bin_hz:.6f}')


if __name__ == '__main__':
    {'track': track, 'notches': notches}[sys.argv[1]](sys.argv[2:])
