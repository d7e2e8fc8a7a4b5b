#!/usr/bin/env python3
"""Tonebend's impulse response, measured through our host, against a numpy rebuild of the
filter design (band responses multiplied on the FFT grid, zero phase, rotated by L/2 and cut
to L taps) and against the editor's curve (curve 4096), with its group delay.

Usage: tonebend_response_test.py VST_DIR VST2_RUN CURVE_DUMP
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile

RATE = 44100
L = int(RATE * 0.24 + 0.5)
N = 16384
DEFAULT_TYPES = [0, 1, 1, 1, 1, 2]
DEFAULT_FREQS = [50, 150, 500, 1500, 5000, 12000]


def f32(x):
    return np.float32(x)


def response(kind, f, fc, gain, width, order):
    """The band magnitudes, in single precision as the plug-in computes them."""
    f = f.astype(np.float32)
    with np.errstate(divide="ignore", invalid="ignore"):
        g = np.power(f32(10), np.abs(f32(gain)) / f32(20))
        d = g - f32(1)
        boost = gain > 0
        def shaped(w):
            h = d / w + f32(1)
            return h if boost else f32(1) / h
        if kind in (1, 4):
            q = np.power(f32(2), f32(width))
            big_q = np.sqrt(q) / (q - f32(1))
            diff = (np.float64(fc) * fc - f.astype(np.float64) * f).astype(np.float32)
            u = big_q * np.abs(diff) / (f32(fc) * f)
            w = np.sqrt(np.power(u, f32(order)) + f32(1))
            return shaped(w) if kind == 1 else f32(1) - f32(1) / w
        x = f / f32(fc) if kind in (0, 3) else f32(fc) / f
        w = np.sqrt(np.power(x, f32(2) * f32(order)) + f32(1))
        if kind in (0, 2):
            return shaped(w)
        return f32(1) - f32(1) / w


def rebuild(bands, master):
    bins = (RATE * np.arange(N // 2 + 1) / N).astype(np.float32)
    total = np.full(N // 2 + 1, f32(1.0 / N), dtype=np.float32)
    for kind, fc, gain, width, slope in bands:
        if 0 <= kind <= 5:
            total = total * response(kind, bins, fc, gain, width, f32(slope) / f32(6))
    impulse = np.fft.irfft(total.astype(np.float64), N) * N
    taps = np.concatenate([impulse[N - L // 2:], impulse[:L // 2]])
    return taps * 10 ** (master / 20)


def host_values(bands, master):
    """Normalised host values: host 0 master gain, then 5 per band."""
    values = [(0, (master + 16) / 32)]
    for k, (kind, fc, gain, width, slope) in enumerate(bands):
        values += [(1 + 5 * k, kind / 5), (2 + 5 * k, (fc - 20) / (RATE / 2 - 20)), (3 + 5 * k, (gain + 16) / 32),
                   (4 + 5 * k, (width - 0.1) / 2.9), (5 + 5 * k, (slope - 3) / 117)]
    return values


def measure(vst2_run, plugin, bands, master, work):
    # The impulse comes after the first blocks, whose cross-fade from the filter designed at
    # set-up to the one the parameters ask for shapes what passes through them.
    start = 8192
    n = start + L + 4096
    source, target = os.path.join(work, "impulse.wav"), os.path.join(work, "response.wav")
    x = np.zeros((n, 2), dtype=np.float32)
    x[start, :] = 1.0
    wavfile.write(source, RATE, x)
    command = [vst2_run, plugin, source, target, "--blocks", "4096"]
    for index, value in host_values(bands, master):
        command += ["--set", f"{index}={value!r}"]
    subprocess.run(command, check=True, capture_output=True)
    return wavfile.read(target)[1].astype(np.float64)[start:start + L, 0]


def db(x):
    return 20 * np.log10(np.maximum(np.abs(x), 1e-30))


def main():
    vst_dir, vst2_run, curve_dump = sys.argv[1:4]
    plugin = os.path.join(vst_dir, "Tonebend.so")
    flat = [(DEFAULT_TYPES[k], DEFAULT_FREQS[k], 0.0, 1.0, 12.0) for k in range(6)]

    def with_band(band):
        return [band] + flat[1:]

    cases = [
        ("defaults", flat, 0.0, True),
        ("peak +12 dB", with_band((1, 1000, 12.0, 1.0, 12.0)), 0.0, True),
        ("peak -12 dB", with_band((1, 1000, -12.0, 1.0, 12.0)), 0.0, True),
        ("high pass 1 kHz", with_band((3, 1000, 0.0, 1.0, 12.0)), 0.0, True),
        ("low shelf +6 dB", with_band((0, 1000, 6.0, 1.0, 12.0)), 0.0, True),
        ("notch 1 kHz", with_band((4, 1000, 0.0, 1.0, 12.0)), 0.0, True),
        ("six bands, master -4 dB", [(0, 120, 4.0, 1.0, 12.0), (1, 400, -6.0, 1.5, 12.0), (1, 1200, 5.0, 0.7, 12.0),
                                     (4, 3000, 0.0, 1.0, 18.0), (1, 6000, 3.0, 2.0, 12.0), (2, 11000, -5.0, 1.0, 24.0)],
         -4.0, True),
    ]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for name, bands, master, curve_ok in cases:
            h = measure(vst2_run, plugin, bands, master, work)
            model = rebuild(bands, master)
            freqs = np.fft.rfftfreq(N, 1 / RATE)
            measured_db = db(np.fft.rfft(h, N))
            model_db = db(np.fft.rfft(model, N))
            mask = model_db > -60
            rebuild_err = float(np.max(np.abs(measured_db[mask] - model_db[mask])))
            # Group delay, Re(DFT(n h[n]) / DFT(h[n])), within 30 dB of the peak: its worst bin.
            spectrum = np.fft.rfft(h, N)
            ramp = np.fft.rfft(np.arange(len(h)) * h, N)
            band = (freqs > 40) & (freqs < 20000) & (measured_db > np.max(measured_db) - 30)
            delays = np.real(ramp[band] / spectrum[band])
            delay = float(delays[np.argmax(np.abs(delays - L // 2))])
            ok = rebuild_err <= 0.01 and abs(delay - L // 2) <= 0.1
            line = f"{name:24} rebuild {rebuild_err:.4f} dB, group delay {delay:.3f}"
            if curve_ok:
                args = [f"{k}:{fc}:{g}:{w}:{s}" for k, fc, g, w, s in bands]
                out = subprocess.run([curve_dump] + args, check=True, capture_output=True, text=True).stdout.split()
                pts = np.array(out, dtype=float).reshape(-1, 2)
                keep = (pts[:, 0] >= 40) & (pts[:, 0] <= 20000) & (pts[:, 1] > -40)
                at = np.interp(pts[keep, 0], freqs, measured_db) - master
                curve_err = float(np.max(np.abs(at - pts[keep, 1])))
                line += f", curve {curve_err:.3f} dB"
                ok = ok and curve_err <= 0.1
            print(("ok   " if ok else "FAIL ") + line)
            failures += 0 if ok else 1
    print(f"{len(cases) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
