#!/usr/bin/env python3
"""Hushline against sox's noisered on noisy tones and speech.

Each case is stereo at 44.1 kHz: white or pink noise at 10 dB SNR under a 1 kHz tone or
espeak-ng speech, after 2 s of noise alone. Hushline learns on the lead-in (learn mode, its
chunk taken from our host) and then runs frozen over the whole file; sox takes noiseprof on
the same lead-in and noisered at 0.21 and 0.5. numpy measures the SNR gain after the lead-in,
10 log10(sum clean^2 / sum (out - clean)^2) after minus before.

Usage: hushline_sox_test.py VST_DIR VST2_RUN
"""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile

RATE, LEAD, LATENCY = 44100, 2 * 44100, 2560


def pink(n, rng):
    white = rng.standard_normal(n)
    spectrum = np.fft.rfft(white)
    f = np.arange(len(spectrum))
    f[0] = 1
    return np.fft.irfft(spectrum / np.sqrt(f), n)


def speech(work):
    path = os.path.join(work, "speech.wav")
    subprocess.run(["espeak-ng", "-w", path, "-s", "150",
                    "The quick brown fox jumps over the lazy dog while the noise keeps humming along."],
                   check=True, capture_output=True)
    out = os.path.join(work, "speech44.wav")
    subprocess.run(["sox", path, "-r", str(RATE), "-b", "32", "-e", "floating-point", out], check=True)
    return wavfile.read(out)[1].astype(np.float64)


def snr(clean, out):
    return 10 * np.log10(np.sum(clean ** 2) / np.sum((out - clean) ** 2))


def tone_level(x):
    t = np.arange(x.shape[-1]) / RATE
    return 20 * np.log10(np.abs(np.sum(x * np.exp(-2j * np.pi * 1000 * t), axis=-1)).mean())


def main():
    vst_dir, vst2_run = sys.argv[1], sys.argv[2]
    plugin = os.path.join(vst_dir, "Hushline.so")
    rng = np.random.default_rng(2024)
    failures = 0
    rows = []
    with tempfile.TemporaryDirectory() as work:
        voice = speech(work)
        for noise_kind in ("white", "pink"):
            for signal_kind in ("tone", "speech"):
                body = 4 * RATE if signal_kind == "tone" else len(voice)
                n = LEAD + body
                clean = np.zeros((2, n))
                if signal_kind == "tone":
                    t = np.arange(body) / RATE
                    clean[:, LEAD:] = 0.25 * np.sin(2 * np.pi * 1000 * t)
                else:
                    clean[:, LEAD:] = 0.4 * voice / np.max(np.abs(voice))
                noise = np.stack([rng.standard_normal(n) if noise_kind == "white" else pink(n, rng) for _ in range(2)])
                power = np.mean(clean[:, LEAD:] ** 2)
                noise *= np.sqrt(power / 10 / np.mean(noise ** 2))  # 10 dB SNR
                noisy = (clean + noise).astype(np.float32)
                source = os.path.join(work, "noisy.wav")
                wavfile.write(source, RATE, noisy.T)

                # Hushline: learn on the lead-in, keep the learned profile, then frozen.
                lead = os.path.join(work, "lead.wav")
                wavfile.write(lead, RATE, noisy[:, :LEAD].T)
                learned = os.path.join(work, "learned.chunk")
                subprocess.run([vst2_run, plugin, lead, os.path.join(work, "x.wav"), "--set", "4=1.0",
                                "--chunk-out", learned], check=True, capture_output=True)
                chunk = bytearray(open(learned, "rb").read())
                struct.pack_into("<if", chunk, 16 + 8 * 4, 4, 1.0)  # frozen from here on
                frozen = os.path.join(work, "frozen.chunk")
                open(frozen, "wb").write(chunk)
                ours_path = os.path.join(work, "ours.wav")
                subprocess.run([vst2_run, plugin, source, ours_path, "--chunk-in", frozen, "--blocks", "512"],
                               check=True, capture_output=True)
                ours = wavfile.read(ours_path)[1].astype(np.float64).T
                ours = np.concatenate([ours[:, LATENCY:], np.zeros((2, LATENCY))], axis=1)

                profile = os.path.join(work, "noise.prof")
                subprocess.run(["sox", source, "-n", "trim", "0", "2", "noiseprof", profile], check=True,
                               capture_output=True)
                sox = {}
                for amount in ("0.21", "0.5"):
                    target = os.path.join(work, f"sox{amount}.wav")
                    subprocess.run(["sox", source, "-e", "floating-point", "-b", "32", target, "noisered", profile,
                                    amount], check=True, capture_output=True)
                    sox[amount] = wavfile.read(target)[1].astype(np.float64).T

                span = slice(LEAD, n - LATENCY)
                before = snr(clean[:, span], noisy[:, span])
                gain = snr(clean[:, span], ours[:, span]) - before
                sox_gains = {a: snr(clean[:, span], s[:, span]) - before for a, s in sox.items()}
                line = (f"{noise_kind:5} {signal_kind:6} input SNR {before:5.1f} dB  Hushline {gain:+5.1f} dB  "
                        + "  ".join(f"sox {a} {g:+5.1f} dB (ratio {gain / g:4.2f})" for a, g in sox_gains.items()))
                ok = gain >= 3.0
                if signal_kind == "tone":
                    drift = tone_level(ours[:, span]) - tone_level(clean[:, span])
                    line += f"  tone {drift:+.2f} dB"
                    ok = ok and abs(drift) <= 0.5
                print(("ok   " if ok else "FAIL ") + line)
                rows.append(line)
                failures += 0 if ok else 1
    print(f"{4 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
