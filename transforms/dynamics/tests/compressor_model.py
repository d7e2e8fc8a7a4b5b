#!/usr/bin/env python3
"""The multiband compressor's judges: its band split through scipy.signal.freqz and
its built-in presets' stored bytes.

compressor_model.py split taps.raw rate c0 c1 c2
    taps.raw: the four bands' 4096 taps, band after band. Prints one line of figures:
    the sum's worst deviation from flat (dB); the passbands' worst deviation (dB) from
    5.6 bins (60 Hz at 44.1 kHz) inside their edges, the edges where the design puts
    them; the stopbands' highest level (dB) as far outside them; and for each crossover
    the distance (bins) below it at which the lower band is down 6 dB.
compressor_model.py presets fixture.txt
"""
import struct
import sys

import numpy as np
from scipy import signal


def split(path, rate, cross):
    taps = np.fromfile(path, dtype='<f4').astype(np.float64).reshape(4, -1)
    n = taps.shape[1]
    freqs = np.linspace(0, rate / 2, 16385)
    resp = [signal.freqz(t, worN=freqs, fs=rate)[1] for t in taps]
    total = np.abs(sum(resp))
    flat = np.max(np.abs(20 * np.log10(total)))
    # The bands' edges as the design places them: between the last bin passed and the
    # first bin stopped, bin trunc(f x 4098 / rate) being the first stopped.
    edges = [0.0] + [(min(int(c * 4098 / rate), n // 2 + 1) - 0.5) * rate / n for c in cross] + [rate / 2]
    # 60 Hz at 44.1 kHz: the same number of bins (5.6) at any rate.
    m = 60.0 * rate / 44100.0
    passband, stopband = 0.0, -300.0
    for b in range(4):
        mag = 20 * np.log10(np.maximum(np.abs(resp[b]), 1e-30))
        lo, hi = edges[b], edges[b + 1]
        inside = (freqs >= (lo + m if b else 0)) & (freqs <= (hi - m if b < 3 else rate / 2))
        if np.any(inside):
            passband = max(passband, np.max(np.abs(mag[inside])))
        outside = ((freqs < lo - m) | (freqs > hi + m))
        if np.any(outside):
            stopband = max(stopband, np.max(mag[outside]))
    bin_hz = rate / n
    six = []
    for k, c in enumerate(cross):
        mag = 20 * np.log10(np.maximum(np.abs(resp[k]), 1e-30))
        # The first frequency below the crossover from which the lower band is 6 dB down.
        below = freqs <= c
        f6 = freqs[below][np.argmin(np.abs(mag[below] + 6.0))]
        six.append((c - f6) / bin_hz)
    print(flat, passband, stopband, *six)


def presets(path):
    p = lambda *v: struct.pack('<' + 'f' * len(v), *v)
    rows = []
    table = [(300, 0, 1.0, 1.0, 1.0), (120, -30, 10 ** 0.15, 0.7692308, 0.8333333),
             (300, -12, 10 ** 0.15, 0.5555556, 0.6666667), (300, -12, 10 ** 0.25, 0.4, 0.5)]
    for i, (low, thr, gain, outer, inner) in enumerate(table):
        data = p(*[thr] * 4) + p(*[gain] * 4) + p(outer, inner, inner, outer) + p(*[0.05] * 4) + p(*[0.2] * 4)
        data += p(low, 1000, 4000)
        rows.append(('CSCompressorTransform', i, data))
    with open(path, 'w') as out:
        out.write('# class preset bytes (written by compressor_model.py presets)\n')
        for name, index, data in rows:
            out.write(f'{name} {index} {data.hex()}\n')


def main():
    if sys.argv[1] == 'split':
        split(sys.argv[2], int(sys.argv[3]), [float(v) for v in sys.argv[4:7]])
    elif sys.argv[1] == 'presets':
        presets(sys.argv[2])


if __name__ == '__main__':
    main()
