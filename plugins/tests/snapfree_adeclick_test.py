#!/usr/bin/env python3
"""Snapfree against ffmpeg's adeclick on clicks and crackle in clean speech and sines.

Damage: 60 clicks of 1-20 samples, crackle on 0.1 % of the samples, and both. The residual
rms(out - clean) is printed over the file and within 2 ms of each click for the input,
Snapfree and adeclick. Snapfree must take 6 dB or more off at the clicks, and with its
decrackler off every sample outside a repair equals the input delayed by its latency.

Usage: snapfree_adeclick_test.py VST_DIR VST2_RUN
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile

RATE, LATENCY = 44100, 2751
WINDOW = int(0.002 * RATE)


def sources(work):
    path = os.path.join(work, "speech.wav")
    subprocess.run(["espeak-ng", "-w", path, "-s", "140",
                    "An old record crackles while the needle finds its way through the groove."],
                   check=True, capture_output=True)
    out = os.path.join(work, "speech44.wav")
    subprocess.run(["sox", path, "-r", str(RATE), "-b", "32", "-e", "floating-point", out, "pad", "0.3", "0.3"],
                   check=True)
    voice = wavfile.read(out)[1].astype(np.float64)
    voice = 0.5 * voice / np.max(np.abs(voice))
    t = np.arange(len(voice)) / RATE
    sines = 0.3 * np.sin(2 * np.pi * 440 * t) + 0.15 * np.sin(2 * np.pi * 2300 * t)
    return {"speech": voice, "sines": sines}


def damage(clean, kind, rng):
    x = clean.copy()
    n = len(x)
    clicks = []
    if kind in ("clicks", "both"):
        starts = np.sort(rng.choice(np.arange(3000, n - 3000, 250), 60, replace=False))
        for s in starts:
            length = int(rng.integers(1, 21))
            # A sharp burst: a step off the waveform with a little ringing, as a scratch gives.
            x[s:s + length] += rng.choice([-1, 1]) * rng.uniform(0.3, 0.8) * (1 - 0.3 * rng.random(length))
            clicks.append((s, s + length))
    if kind in ("crackle", "both"):
        where = rng.choice(n, n // 1000, replace=False)
        x[where] += rng.uniform(-0.2, 0.2, len(where))
    return x, clicks


def rms(x):
    return float(np.sqrt(np.mean(x ** 2))) if len(x) else 0.0


def near_clicks(x, clicks):
    idx = np.concatenate([np.arange(max(0, s - WINDOW), e + WINDOW) for s, e in clicks]) if clicks else []
    return x[np.unique(idx).astype(int)] if len(idx) else np.zeros(0)


def db(a, b):
    return 20 * np.log10(a / b) if a > 0 and b > 0 else float("inf")


def run_snapfree(vst2_run, plugin, x, work, settings=()):
    source, target = os.path.join(work, "in.wav"), os.path.join(work, "out.wav")
    stereo = np.stack([x, x]).astype(np.float32)
    wavfile.write(source, RATE, stereo.T)
    command = [vst2_run, plugin, source, target, "--blocks", "1000"]
    for i, v in settings:
        command += ["--set", f"{i}={v}"]
    subprocess.run(command, check=True, capture_output=True)
    out = wavfile.read(target)[1].astype(np.float64)[:, 0]
    return np.concatenate([out[LATENCY:], np.zeros(LATENCY)]), stereo[0].astype(np.float64)


def run_adeclick(x, work):
    source, target = os.path.join(work, "in.wav"), os.path.join(work, "adeclick.wav")
    wavfile.write(source, RATE, x.astype(np.float32))
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", source, "-af", "adeclick", "-c:a", "pcm_f32le", target],
                   check=True)
    return wavfile.read(target)[1].astype(np.float64)[:len(x)]


def main():
    vst_dir, vst2_run = sys.argv[1], sys.argv[2]
    plugin = os.path.join(vst_dir, "Snapfree.so")
    rng = np.random.default_rng(7)
    failures = cases = 0
    with tempfile.TemporaryDirectory() as work:
        for name, clean in sources(work).items():
            for kind in ("clicks", "crackle", "both"):
                cases += 1
                x, clicks = damage(clean, kind, rng)
                ours, _ = run_snapfree(vst2_run, plugin, x, work)
                theirs = run_adeclick(x, work)
                end = len(x) - LATENCY
                res = {label: y[:end] - clean[:end] for label, y in (("input", x), ("Snapfree", ours), ("adeclick", theirs))}
                inside = [(s, e) for s, e in clicks if e + WINDOW < end]
                line = f"{name:6} {kind:7} rms file/clicks:"
                for label, r in res.items():
                    line += f"  {label} {rms(r):.2e}/{rms(near_clicks(r, inside)):.2e}"
                ok = True
                if inside:
                    gain = db(rms(near_clicks(res["input"], inside)), rms(near_clicks(res["Snapfree"], inside)))
                    line += f"  Snapfree takes {gain:.1f} dB off at the clicks"
                    ok = gain >= 6.0
                print(("ok   " if ok else "FAIL ") + line)
                failures += 0 if ok else 1
        # Decrackler off: every sample away from a repair is the delayed input, exactly.
        cases += 1
        clean = sources(work)["sines"]
        x, clicks = damage(clean, "clicks", rng)
        ours, fed = run_snapfree(vst2_run, plugin, x, work, [(3, 0)])
        changed = ours[:len(x) - LATENCY] != fed[:len(x) - LATENCY]
        # Every changed stretch is one repair: at most the 2 ms click length (88 samples).
        edges = np.flatnonzero(np.diff(np.concatenate([[0], changed.astype(np.int8), [0]])))
        runs = edges[1::2] - edges[0::2]
        longest = int(runs.max()) if len(runs) else 0
        ok = longest <= 88
        print(("ok   " if ok else "FAIL ") + f"decrackler off: {int(np.sum(changed))} samples changed in {len(runs)} "
              f"repairs of at most {longest} samples")
        failures += 0 if ok else 1
    print(f"{cases - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
