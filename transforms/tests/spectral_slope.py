#!/usr/bin/env python3
"""Prints the spectral slope in dB per octave of a raw float32 signal between two
frequencies given as fractions of the sample rate (Welch estimate, least squares in
log2 frequency)."""
import sys

import numpy as np
from scipy import signal

x = np.fromfile(sys.argv[1], dtype='<f4').astype(float)
lo, hi = float(sys.argv[2]), float(sys.argv[3])
f, p = signal.welch(x, fs=1.0, nperseg=16384)
sel = (f >= lo) & (f <= hi)
slope = np.polyfit(np.log2(f[sel]), 10 * np.log10(p[sel]), 1)[0]
print(f'{slope:.6f}')
