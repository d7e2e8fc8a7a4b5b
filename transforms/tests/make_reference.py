#!/usr/bin/env python3
"""Reference data for the effect framework tests, computed with numpy and scipy.

Every array is written as raw little-endian float64 to <out>/<name>.f64; the tests
read them back by name. The designs here start from the analog prototypes and the
textbook definitions, never from the C++ formulas.
"""
import os
import sys

import numpy as np
from scipy import signal, special, linalg

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def save(name, values):
    np.asarray(values, dtype='<f8').ravel().tofile(os.path.join(out, name + '.f64'))


# Windows: periodic types 1-4, symmetric Kaiser.
for n in (16, 15):
    save(f'window_1_{n}', signal.get_window('hamming', n, fftbins=True))
    save(f'window_2_{n}', signal.get_window('hann', n, fftbins=True))
    save(f'window_3_{n}', signal.get_window('blackman', n, fftbins=True))
    save(f'window_4_{n}', signal.get_window('blackmanharris', n, fftbins=True))
    for beta in (3.0, 8.0):
        save(f'window_5_{n}_{int(beta)}', signal.windows.kaiser(n, beta, sym=True))

bessel_x = np.array([0.0, 0.5, 1.0, 2.0, 3.7499, 3.75, 3.7501, 5.0, 8.0, 12.0, 20.0])
save('bessel_x', bessel_x)
save('bessel_i0', special.i0(bessel_x))

# Second-order designs: the normalised analog prototype mapped by the bilinear
# transform with the corner pre-warped, s = (1/K)(z - 1)/(z + 1).
iir_cases = [
    # type, frequency, width, gain, rate
    (1, 1000.0, 0.0, 1.0, 44100),
    (1, 21609.0, 0.0, 1.0, 44100),
    (2, 200.0, 0.0, 1.0, 44100),
    (2, 1.0, 0.0, 1.0, 10000),
    (4, 300.0, 0.0, 4.0, 44100),
    (4, 300.0, 0.0, 0.25, 44100),
    (5, 5000.0, 0.0, 2.0, 48000),
    (5, 5000.0, 0.0, 0.5, 48000),
    (6, 1000.0, 2.0, 3.0, 44100),
    (6, 1000.0, 1.0, 0.3, 44100),
    (6, 2000.0, 1.5, 0.0, 44100),
    (7, 3000.0, 4.0, 1.0, 44100),
]
save('iir_cases', np.array(iir_cases, dtype=float))
r2 = np.sqrt(2.0)
impulse = np.zeros(256)
impulse[0] = 1.0
for idx, (kind, f, w, v, rate) in enumerate(iir_cases):
    g = float(np.float32(np.pi * np.float32(f) / np.float32(rate)))
    k = np.tan(g)
    if kind == 1:
        b, a = [1.0], [1.0, r2, 1.0]
    elif kind == 2:
        b, a = [1.0, 0.0, 0.0], [1.0, r2, 1.0]
    elif kind == 4:
        if v > 1:
            b, a = [1.0, np.sqrt(2 * v), v], [1.0, r2, 1.0]
        else:
            u = 1 / v
            b, a = [1.0, r2, 1.0], [1.0, np.sqrt(2 * u), u]
    elif kind == 5:
        if v > 1:
            b, a = [v, np.sqrt(2 * v), 1.0], [1.0, r2, 1.0]
        else:
            u = 1 / v
            b, a = [v, v * r2, v], [1.0, np.sqrt(2 / u), 1 / u]
    elif kind == 6:
        q = k / (g * w)
        if v == 0:
            q *= 3
        if v > 1 or v == 0:
            b, a = [1.0, v * q, 1.0], [1.0, q, 1.0]
        else:
            b, a = [1.0, q, 1.0], [1.0, q / v, 1.0]
    elif kind == 7:
        q = k / (g * w)
        b, a = [1.0, 0.0, 1.0], [1.0, q, 1.0]
    bz, az = signal.bilinear(b, a, fs=1.0 / (2.0 * k))
    bz = np.concatenate([bz, np.zeros(3 - len(bz))])
    save(f'iir_{idx}_coeffs', np.concatenate([bz / az[0], az[1:] / az[0]]))
    save(f'iir_{idx}_impulse', signal.lfilter(bz, az, impulse))
    wgrid = np.linspace(0.01, np.pi - 0.01, 64)
    _, h = signal.freqz(bz, az, worN=wgrid)
    save(f'iir_{idx}_freqs', wgrid)
    save(f'iir_{idx}_response', np.column_stack([h.real, h.imag]))

# RIAA playback curve of the analog network, relative to 1 kHz.
t1, t2, t3 = (1 / (2 * np.pi * f) for f in (50.05, 500.5, 2122.0))
riaa_f = np.array([20.0, 100.0, 1000.0, 5000.0, 10000.0])
s = 2j * np.pi * riaa_f
h = (1 + s * t2) / ((1 + s * t1) * (1 + s * t3))
h1k = h[2]
save('riaa_freqs', riaa_f)
save('riaa_db', 20 * np.log10(np.abs(h / h1k)))

# Partitioned convolution against fftconvolve, with the 1/sqrt(2048) of the FFT scaling.
rng = np.random.default_rng(7)
x = rng.standard_normal(6 * 2048).astype(np.float32)
hresp = (rng.standard_normal(3000) * np.exp(-np.arange(3000) / 800.0)).astype(np.float32)
save('conv_input', x)
save('conv_response', hresp)
save('conv_output', signal.fftconvolve(x.astype(float), hresp.astype(float))[: x.size] / np.sqrt(2048.0))

# FIR design: zero-phase impulse of the wanted magnitudes, centred, Kaiser beta 8.
n = 64
mag = rng.uniform(0.0, 1.0, n // 2 + 1)
save('fir_magnitude', mag)
save('fir_taps', np.roll(np.fft.irfft(mag, n), n // 2) * signal.windows.kaiser(n, 8.0, sym=True))

# Linear prediction: Yule-Walker equations of an AR(2) signal, solved directly.
e = rng.standard_normal(4096)
ar = signal.lfilter([1.0], [1.0, -1.3, 0.6], e).astype(np.float32)
order = 6
xd = ar.astype(float)
r = np.array([np.dot(xd[: xd.size - k], xd[k:]) for k in range(order + 1)])
coeffs = linalg.solve_toeplitz(r[:order], r[1 : order + 1])
a = np.concatenate([[1.0], -coeffs])
save('lpc_input', ar)
save('lpc_coeffs', a)
save('lpc_error', [np.dot(a, r)])
