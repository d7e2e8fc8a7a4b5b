#!/usr/bin/env python3
"""Writes fixtures/effect_presets.txt: the stored bytes of every built-in preset of
the basic effects, packed from the effects' preset tables (class, index, hex). Stored
chains and presets carry these bytes, so the test compares WriteToStream with them."""
import os
import struct

f = lambda *v: struct.pack('<' + 'f' * len(v), *v)
rows = []
for i, p in enumerate([0.0, -0.3, -0.15, 0.15, 0.3]):
    rows.append(('CVolumeTransform', i, f(10.0 ** p)))
rows.append(('CVolumeFadeTransform', 0, struct.pack('<hh', 0, 0)))
curves = [[(0.0, 0.5), (1.0, 0.5)], [(0.0, 0.0), (1.0, 0.5)], [(0.0, 0.5), (1.0, 0.0)],
          [(0.0, 0.0), (0.1, 0.5), (0.9, 0.5), (1.0, 0.0)]]
for i, c in enumerate(curves):
    body = b''.join(f(x, y) for x, y in c) + bytes(8 * (128 - len(c)))
    rows.append(('CVolumeCurveTransform', i, struct.pack('<hh', len(c), 0) + body))
rows.append(('CStereoEnhancementTransform', 0, f(0.5)))
rows.append(('CPhonoTransform', 0, bytes(4) + f(50.05, 500.5, 2122.0)))
for i, (t, dry, echo, fb) in enumerate([(100, 0.5, 0.5, 0.0), (300, 1.0, 0.5, 0.5), (50, 1.0, 0.5, 0.0),
                                       (1, 0.7, 0.5, 0.9)]):
    rows.append(('CDelayTransform', i, f(dry, echo, t, fb)))
for i, (d, fr, fb) in enumerate([(1.0, 1.0, 0.3), (1.0, 1.0, 0.0), (0.7, 5.0, 0.0)]):
    rows.append(('CChorusTransform', i, f(0.5, 0.5, d, fr, fb)))
for i, (d, fr, fb, st, dry, lvl) in enumerate([(1.5, 1.0, 0.0, 1, 0.5, 0.5), (2.0, 0.3, 0.0, 1, 0.5, 0.5),
                                               (0.3, 0.1, 0.25, 1, 0.5, 0.5), (4.0, 0.55, 0.0, 0, 0.0, 1.0)]):
    rows.append(('CFlangerTransform', i, f(dry, lvl, d, fr, fb) + bytes([st, 0, 0, 0])))
for i, pair in enumerate([(1, 0, 0, 1), (0.7, 0.3, 0.3, 0.7), (1, -0.3, -0.3, 1), (0.5, 0.5, -0.5, -0.5)]):
    m = [[1.0 if r == c else 0.0 for c in range(8)] for r in range(8)]
    m[0][0], m[0][1], m[1][0], m[1][1] = pair
    rows.append(('CChannelMixerTransform', i, f(*[g for row in m for g in row])))
for i, (dr, fz, lv, co) in enumerate([(1.0, 0.0, 1.0, 5000), (10 ** 0.6, 0.0, 10 ** -0.3, 8000),
                                      (10 ** 0.6, 0.3, 10 ** -0.3, 7000), (10.0, 0.5, 10 ** -0.6, 5000)]):
    rows.append(('CDistortionTransform', i, f(dr, fz, lv, co)))
rows.append(('CSignalGeneratorTransform', 0, struct.pack('<ififf', 0, 0.5, 0, 1000.0, 1000.0)))

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, 'fixtures', 'effect_presets.txt'), 'w') as out:
    out.write('# class preset bytes (written by make_preset_fixture.py)\n')
    for name, index, data in rows:
        out.write(f'{name} {index} {data.hex()}\n')
