#!/usr/bin/env python3
"""Writes fixtures/ambience_presets.txt: the stored bytes of every built-in preset of
the modulator, the multi-tap delay, the reverb, both limiters and the equalizer, packed
from their preset tables (class, index, hex). Presets and effect chains carry these
bytes as they are."""
import os
import struct

import numpy as np

rows = []
CHORUS, FLANGER, PHASER = 0, 1, 2
SINE, RANDOM = 0, 1
# mode, source, depth, frequency, delay, feedback, dry, effect
modulator = [(CHORUS, RANDOM, 1.0, 1.0, 25, 0, 0.5, 0.5), (CHORUS, RANDOM, 1.0, 1.0, 40, 0, 0.5, 0.5),
             (CHORUS, RANDOM, 0.7, 5.0, 25, 0, 0.5, 0.5), (CHORUS, RANDOM, 1.45, 1.2, 100, 0.3, 0.5, 0.5),
             (FLANGER, SINE, 2.0, 0.3, 0, 0, 0.5, 0.5), (PHASER, RANDOM, 0.5, 2.0, 0, 0, 0.3, 0.7),
             (PHASER, SINE, 1.0, 0.5, 0, 0, 0, 1.0)]
for i, (mode, source, depth, freq, delay, fb, dry, eff) in enumerate(modulator):
    rows.append(('CSModulatorTransform', i, struct.pack('<6f2i', dry, eff, depth, freq, delay, fb, mode, source)))


def delay_block(in_use, changes):
    b = {'dry': 1.0, 'eff': 1.0, 'gain': [0.75] * 8, 'delay': [100.0 * (k + 1) for k in range(8)],
         'feedback': [0.0] * 8, 'cutoff': [10000.0] * 8, 'bounce': [0] * 8, 'lowpass': [0] * 8,
         'tempo': 120.0, 'range': 1000.0}
    for key, value in changes.items():
        if isinstance(value, dict):
            for k, v in value.items():
                b[key][k] = v
        else:
            b[key] = value
    return (struct.pack('<2fh2x', b['dry'], b['eff'], in_use) + struct.pack('<8f', *b['gain']) +
            struct.pack('<8f', *b['delay']) + struct.pack('<8f', *b['feedback']) + struct.pack('<8f', *b['cutoff']) +
            bytes(b['bounce']) + bytes(b['lowpass']) + struct.pack('<B3xfIf', 0, b['tempo'], 0, b['range']))


coarse = [51.82, 56.36, 61.47, 68.72, 72.13, 78.26]
coarse_fb = {k: 0.001 ** (float(np.float32(d)) / 2000.0) for k, d in enumerate(coarse)}
delays = [delay_block(1, {}),
          delay_block(1, {'delay': {0: 300.0}, 'feedback': {0: 0.5}, 'gain': {0: 1.0}, 'eff': 0.5}),
          delay_block(1, {'delay': {0: 30.0}, 'cutoff': {0: 4000.0}, 'gain': {0: 0.5}}),
          delay_block(1, {'bounce': {0: 1}, 'delay': {0: 240.0}, 'gain': {0: 0.6}, 'feedback': {0: 0.6}}),
          delay_block(6, {'delay': dict(enumerate(coarse)), 'gain': {k: 0.3 for k in range(6)},
                          'feedback': coarse_fb, 'eff': 0.5, 'range': 100.0})]
for i, block in enumerate(delays):
    assert len(block) == 172
    rows.append(('CSDelayTransform', i, block))

# RevTime, DryLevel, ERLevel, RevLevel, RoomSize, PreDelay, HfDamp, LowShelf, HiShelf, LowGain, HiGain
reverb = [(1, 1, 0.25, 0.25, 1.3, 0.03, 0.15, 50, 6000, 0.15, 0.3),
          (0.25, 1, 0.35, 0.4, 0.511, 0.01, 0.1, 50, 8000, 0.15, 0.15),
          (0.45, 1, 0.3, 0.3, 0.7, 0.015, 0.1, 50, 8000, 0.15, 0.15),
          (0.8, 1, 0.35, 0.35, 0.9, 0.02, 0.1, 50, 8000, 0.15, 0.15),
          (2.4, 1, 0.25, 0.25, 1.8, 0.03, 0.2, 50, 4500, 0.2, 0.3),
          (2, 1, 0.25, 0.25, 1.7, 0.025, 0.2, 50, 5500, 0.2, 0.25),
          (3.5, 1, 0.4, 0.25, 2.201, 0.04, 0.4, 200, 4000, 0.2, 0.375),
          (3, 1, 0.5, 0.5, 2.9876, 0.1, 0.4, 100, 3500, 0.1, 0.2),
          (1.3, 1, 0, 0.25, 1, 0.025, 0, 200, 8000, 0.7, 0.5)]
for i, values in enumerate(reverb):
    rows.append(('CSReverbTransform', i, struct.pack('<11f', *values)))

# threshold, look-ahead, release, output gain: "Reset" and "Inflate volume"
for cls in ('CSLimiterTransform', 'CLimiterTransform'):
    for i, values in enumerate([(1.0, 0.003, 1.0, 1.0), (0.5, 0.007, 2.0, 1.0)]):
        rows.append((cls, i, struct.pack('<4f', *values)))


def equalizer_block(changes):
    gain, width = [1.0] * 6, [1.0] * 6
    frequency = [50.0, 150.0, 500.0, 1500.0, 5000.0, 12000.0]
    types = [4, 6, 6, 6, 6, 5]
    for band, (g, f) in changes.items():
        gain[band], frequency[band] = g, f
    return struct.pack('<18f6b2xf', *gain, *width, *frequency, *types, 1.0)


low, high = {0: (2.0, 100.0)}, {5: (1.8, 12000.0)}
for i, changes in enumerate([{}, low, high, {**low, **high}]):
    rows.append(('CSEqualizerTransform', i, equalizer_block(changes)))

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, 'fixtures', 'ambience_presets.txt'), 'w') as out:
    out.write('# class preset bytes (written by make_ambience_presets.py)\n')
    for name, index, data in rows:
        out.write(f'{name} {index} {data.hex()}\n')
