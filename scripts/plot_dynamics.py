#!/usr/bin/env python3
"""Plots the dynamics processors' measured static curves beside the curves their
settings define and beside a peer measured the same way (sox compand for the
broadband processors' hard curves, ffmpeg acompressor for each compressor band,
ffmpeg alimiter for both limiters).

Run the dynamics tests with HARMOLITH_DYNAMICS_PLOT_DIR=<dir> first; then
    plot_dynamics.py <dir> docs/dynamics
writes dynamics.png, older-dynamics.png, compressor.png and limiter.png.
"""
import glob
import math
import os
import subprocess
import sys
import tempfile

import matplotlib
matplotlib.use('Agg')
import matplotlib.pyplot as plt
import numpy as np

RATE = 44100
TO_SOX = 1.0 / (3.0 * math.log(10.0))
# Hard-knee curves of the newer processor's presets (in dB pairs) and of the older's.
HARD = {'dynamics-0': '-100,-100,0,0', 'dynamics-2': '-100,-100,-20,-20,0,-10',
        'dynamics-4': '-100,-100,-20,-20,0,-15', 'dynamics-5': '-100,-100,-12,-12,0,-12',
        'older-dynamics-0': '-100,-100,0,0', 'older-dynamics-1': '-100,-100,-20,-20,0,-10',
        'older-dynamics-2': '-100,-100,-20,-20,0,-15', 'older-dynamics-3': '-100,-100,-12,-12,0,-12',
        'older-dynamics-4': '-100,-100,-20,-30,0,0'}
COMPRESSOR = [(300, 0, 1.0, 1.0, 1.0), (120, -30, 10 ** 0.15, 0.7692308, 0.8333333),
              (300, -12, 10 ** 0.15, 0.5555556, 0.6666667), (300, -12, 10 ** 0.25, 0.4, 0.5)]

# The limiter cases (threshold, output gain); 1 ms look-ahead, 2 s release. Thresholds
# under the floor limit at the floor.
LIMITER = [(1.0, 1.0), (0.5, 1.0), (0.25, 0.8912509), (0.01, 0.5)]
LIMITER_FLOOR = 0.031622777


def stepped(freq):
    lead, step = 3 * RATE, RATE // 2
    parts, i = [], 0
    for db, n in [(-80.0, lead)] + [(-80.0 + 2 * s, step) for s in range(41)]:
        t = np.arange(i, i + n)
        parts.append(10 ** (db / 20) * np.sin(2 * np.pi * freq * t / RATE))
        i += n
    return np.concatenate(parts).astype('<f4'), lead, step


def peaks(x, lead, step):
    return [20 * np.log10(np.max(np.abs(x[lead + s * step + step // 2:lead + (s + 1) * step])) + 1e-30)
            for s in range(41)]


def run_peer(command, x, tmp):
    src, dst = os.path.join(tmp, 'in.raw'), os.path.join(tmp, 'out.raw')
    x.tofile(src)
    subprocess.run(command.format(src=src, dst=dst), shell=True, check=True, capture_output=True)
    return np.fromfile(dst, dtype='<f4')


def sox_compand(points, x, tmp):
    raw = '-r 44100 -c 1 -b 32 -e floating-point -t raw'
    times = f'{0.001 * TO_SOX:.9g},{2.0 * TO_SOX:.9g}'
    return run_peer(f"sox -R {raw} '{{src}}' {raw} '{{dst}}' compand {times} {points} 0 0", x, tmp)


def ffmpeg_compressor(threshold, slope, gain, x, tmp):
    ratio = 20.0 if slope == 0 else min(20.0, 1.0 / slope)
    f = (f'acompressor=level_in=1:threshold={10 ** (threshold / 20):.9g}:ratio={ratio:.9g}:'
         f'attack={1.0 * TO_SOX:.6g}:release={2000.0 * TO_SOX:.6g}:makeup={gain:.9g}:knee=1:'
         'link=maximum:detection=peak')
    return run_peer(f"ffmpeg -nostdin -v error -y -f f32le -ar 44100 -ac 1 -i '{{src}}' -af {f} "
                    f"-f f32le -c:a pcm_f32le '{{dst}}'", x, tmp)


def ffmpeg_limiter(threshold, gain, x, tmp):
    f = (f'alimiter=level_in={1.0 / max(threshold, LIMITER_FLOOR):.6f}:level_out={gain:.6f}:limit=1:attack=1:'
         f'release={2000.0 * TO_SOX:.6f}:level=0:latency=1')
    return run_peer(f"ffmpeg -nostdin -v error -y -f f32le -ar 44100 -ac 1 -i '{{src}}' -af {f} "
                    f"-f f32le -c:a pcm_f32le '{{dst}}'", x, tmp)


def panel(ax, csv, title, peer=None):
    data = np.loadtxt(csv, delimiter=',')
    ax.plot(data[:, 0], data[:, 2], 'k-', lw=1, label='settings')
    ax.plot(data[:, 0], data[:, 1], 'o', ms=3, label='ours')
    if peer is not None:
        ax.plot(data[:, 0], peer, 'x', ms=4, label='peer')
    ax.set_title(title, fontsize=8)
    ax.set_xlim(-82, 2)
    ax.grid(alpha=0.3)
    ax.tick_params(labelsize=6)


def main():
    src, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        sine, lead, step = stepped(997.0)
        for prefix, count in [('dynamics', 7), ('older-dynamics', 5)]:
            fig, axes = plt.subplots(2, 4, figsize=(12, 6))
            for k, ax in enumerate(axes.flat):
                csv = os.path.join(src, f'{prefix}-{k}.csv')
                if k >= count or not os.path.exists(csv):
                    ax.axis('off')
                    continue
                name = f'{prefix}-{k}'
                peer = None
                if name in HARD and prefix == 'dynamics':
                    peer = peaks(sox_compand(HARD[name], sine, tmp), lead, step)
                panel(ax, csv, f'{prefix} preset {k}', peer)
            axes.flat[0].legend(fontsize=6)
            fig.suptitle(f'{prefix}: output level (dB) over input level (dB); peer sox compand', fontsize=9)
            fig.tight_layout()
            fig.savefig(os.path.join(out, f'{prefix}.png'), dpi=80)
            plt.close(fig)
        fig, axes = plt.subplots(4, 4, figsize=(12, 11))
        for p, (low, thr, gain, outer, inner) in enumerate(COMPRESSOR):
            edges = [0.0, low, 1000.0, 4000.0, RATE / 2]
            for b in range(4):
                ax = axes[p][b]
                csv = os.path.join(src, f'compressor-{p}-band{b}.csv')
                if not os.path.exists(csv):
                    ax.axis('off')
                    continue
                f = edges[1] / 2.5 if b == 0 else edges[3] * 2.5 if b == 3 else math.sqrt(edges[b] * edges[b + 1])
                x, lead, step = stepped(f)
                slope = outer if b in (0, 3) else inner
                peer = peaks(ffmpeg_compressor(thr, slope, gain, x, tmp), lead, step)
                panel(ax, csv, f'preset {p}, band {b} ({f:.0f} Hz)', peer)
        axes[0][0].legend(fontsize=6)
        fig.suptitle('multiband compressor: output level (dB) over input level (dB); peer ffmpeg acompressor',
                     fontsize=9)
        fig.tight_layout()
        fig.savefig(os.path.join(out, 'compressor.png'), dpi=80)
        plt.close(fig)
        fig, axes = plt.subplots(2, 4, figsize=(12, 6))
        for k, (threshold, gain) in enumerate(LIMITER):
            peer = peaks(ffmpeg_limiter(threshold, gain, sine, tmp), lead, step)
            for row, prefix in enumerate(['limiter', 'older-limiter']):
                ax = axes[row][k]
                csv = os.path.join(src, f'{prefix}-{k}.csv')
                if not os.path.exists(csv):
                    ax.axis('off')
                    continue
                floor = ' (limits at -30 dB)' if threshold < LIMITER_FLOOR else ''
                panel(ax, csv, f'{prefix}: threshold {20 * math.log10(threshold):.0f} dB{floor},\n'
                      f'output {20 * math.log10(gain):.0f} dB', peer)
        axes[0][0].legend(fontsize=6)
        fig.suptitle('look-ahead limiters: output level (dB) over input level (dB); peer ffmpeg alimiter', fontsize=9)
        fig.tight_layout()
        fig.savefig(os.path.join(out, 'limiter.png'), dpi=80)
        plt.close(fig)


if __name__ == '__main__':
    main()
