#!/usr/bin/env python3
"""Reference minima and maxima of a waveform's columns, from a 16-bit WAV.

usage: column_extents.py file.wav begin end columns samples
       column_extents.py file.wav begin end columns peaks pool-peaks.raw

Column c of W covers the frames f of [begin, end) with floor((f - begin) * W / R)
== c, that is [begin + ceil(c R / W), begin + ceil((c + 1) R / W)). On the peak
path a column takes the pool's 256-frame peaks whose first frame lies in it: block
k stands for frames from 256 k on (the pool may have shifted a block's frames by
up to 255 when its writes were not whole blocks). pool-peaks.raw holds the pool's
blocks as 16-bit minimum and maximum per channel, little-endian.
Prints one line per column: min and max of each channel, or '-' for a column
that covers no frame.
"""
import sys
import wave

import numpy as np


def main():
    path, begin, end, cols, mode = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    with wave.open(path, 'rb') as w:
        channels = w.getnchannels()
        assert w.getsampwidth() == 2
        data = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').reshape(-1, channels)
    n = data.shape[0]
    if mode == 'peaks':
        peaks = np.fromfile(sys.argv[6], dtype='<i2').reshape(-1, channels, 2)
    r = end - begin
    c = np.arange(cols + 1, dtype=np.int64)
    edges = begin + (c * r + cols - 1) // cols  # ceil(c R / W)
    out = []
    for i in range(cols):
        fa, fb = int(edges[i]), int(edges[i + 1])
        if mode == 'peaks':
            pa, pb = (fa + 255) // 256, min((fb + 255) // 256, peaks.shape[0])
            if pa >= pb:
                out.append('-')
                continue
            blocks = peaks[pa:pb]
            out.append(' '.join('%d %d' % (blocks[:, ch, 0].min(), blocks[:, ch, 1].max()) for ch in range(channels)))
            continue
        if fa >= fb:
            out.append('-')
            continue
        block = data[fa:fb]
        out.append(' '.join('%d %d' % (block[:, ch].min(), block[:, ch].max()) for ch in range(channels)))
    print('\n'.join(out))


main()
