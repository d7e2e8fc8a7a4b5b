#!/usr/bin/env python3
"""Decay times of impulse responses by the Schroeder backward integral (numpy/scipy).

decay_judge.py t30 rate channels file...: one line per file, the T30 of every channel
  (the line fitted to the integral between -5 and -35 dB, extended to 60 dB).
decay_judge.py octaves rate channels file: one line per channel, the T30 in the octave
  bands at 250, 500, 1000, 2000, 4000 and 8000 Hz (third-order Butterworth band-passes).
Files are interleaved float32 frames.
"""
import sys

import numpy as np
from scipy import signal

OCTAVES = [250, 500, 1000, 2000, 4000, 8000]


def t30(h, rate):
    energy = np.asarray(h, dtype=np.float64) ** 2
    integral = np.cumsum(energy[::-1])[::-1]
    integral = integral / integral[0]
    db = 10.0 * np.log10(np.maximum(integral, 1e-300))
    start = np.argmax(db <= -5.0)
    end = np.argmax(db <= -35.0)
    if end <= start:
        return float('nan')
    t = np.arange(start, end) / rate
    slope, _ = np.polyfit(t, db[start:end], 1)
    return -60.0 / slope


def read(path, channels):
    return np.fromfile(path, dtype='<f4').reshape(-1, channels)


def main():
    what, rate, channels = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    files = sys.argv[4:]
    if what == 't30':
        for path in files:
            x = read(path, channels)
            print(' '.join('%.6f' % t30(x[:, c], rate) for c in range(channels)))
    elif what == 'octaves':
        x = read(files[0], channels)
        for c in range(channels):
            times = []
            for f in OCTAVES:
                sos = signal.butter(3, [f / np.sqrt(2.0), min(f * np.sqrt(2.0), 0.49 * rate)], btype='bandpass',
                                    fs=rate, output='sos')
                times.append(t30(signal.sosfilt(sos, x[:, c].astype(np.float64)), rate))
            print(' '.join('%.6f' % t for t in times))
    else:
        sys.exit('unknown measure ' + what)


if __name__ == '__main__':
    main()
