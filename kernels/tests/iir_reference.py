#!/usr/bin/env python3
"""Reference outputs for the IIR tests, computed by scipy.

Usage: iir_reference.py <output folder>

For every direct-form case (orders 1 to 8) it writes direct_<N>.bin: b (N+1), a (N+1),
x (L), y = lfilter(b, a, x), zi (N), yzi = lfilter(b, a, x, zi=zi)[0]; for every cascade
(2, 3 and 4 sections) sos_<K>.bin: sos rows as b0 b1 b2 a0 a1 a2 (6K, each row
scaled by 2), x (L),
y = sosfilt(sos, x), zi (2K), yzi = sosfilt(sos, x, zi=zi)[0]. All values float64, little
endian, L = 3000. The denominators are not normalised (a0 != 1) so the state has to
normalise them.
"""
import os
import sys

import numpy as np
from scipy import signal

L = 3000


def main():
    out = sys.argv[1]
    rng = np.random.default_rng(20261216)
    x = rng.uniform(-1.0, 1.0, L)
    for n in range(1, 9):
        b, a = signal.butter(n, 0.15 + 0.05 * n, btype="low")
        if n % 2 == 0:
            b2, a2 = signal.cheby1(n, 1.0, 0.3)
            b, a = b2, a2
        scale = 0.5 + n  # an a0 other than 1
        b, a = b * scale, a * scale
        y = signal.lfilter(b, a, x)
        zi = rng.uniform(-0.5, 0.5, n)
        # lfilter's zi is the transposed direct form II state of the normalised filter.
        yzi = signal.lfilter(b, a, x, zi=zi)[0]
        np.concatenate([b, a, x, y, zi, yzi]).astype("<f8").tofile(os.path.join(out, f"direct_{n}.bin"))
    for k in (2, 3, 4):
        sos = signal.butter(2 * k, 0.2, output="sos")
        y = signal.sosfilt(sos, x)
        zi = rng.uniform(-0.5, 0.5, (k, 2))
        yzi = signal.sosfilt(sos, x, zi=zi)[0]
        # The state gets every section scaled by 2 (sosfilt itself insists on a0 = 1).
        stored = sos * 2.0
        np.concatenate([stored.ravel(), x, y, zi.ravel(), yzi]).astype("<f8").tofile(os.path.join(out, f"sos_{k}.bin"))


if __name__ == "__main__":
    main()
