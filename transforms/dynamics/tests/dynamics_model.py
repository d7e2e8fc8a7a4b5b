#!/usr/bin/env python3
"""Reference of the dynamics processors' curves, written from their description (the
arcs in double precision, the lookup in single), and the built-in presets' stored bytes.

dynamics_model.py curve in.raw out.raw
    in.raw: float32 n, then n x, n y, n r; out.raw: the vertices (x, y pairs) of the
    polyline with every inner corner rounded into 30 chords.
dynamics_model.py lookup in.raw levels.raw out.raw
    the output level in dB of each input level (float32 dB) on that curve.
dynamics_model.py presets fixture.txt
    writes the presets of both processors as class, index and hex bytes.
"""
import struct
import sys

import numpy as np

f32 = np.float32


def build(x, y, r):
    """In double precision, vertices stored as float32."""
    x, y, r = (np.asarray(a, dtype=np.float64) for a in (x, y, r))
    n = len(x)
    v = [(x[0], y[0])]
    for k in range(1, n - 1):
        px, py, qx, qy, rx, ry = x[k - 1], y[k - 1], x[k], y[k], x[k + 1], y[k + 1]
        l1 = np.hypot(qx - px, qy - py)
        l2 = np.hypot(rx - qx, ry - qy)
        t = min(r[k], l1 if k == 1 else l1 / 2, l2 if k == n - 2 else l2 / 2)
        f = min(max((l1 - t) / l1, 0.0), 1.0) if l1 > 0 else 1.0
        a = np.arctan2(qy - py, qx - px)
        b = np.arctan2(ry - qy, rx - qx) - a
        if b > np.pi:
            b -= 2 * np.pi
        elif b < -np.pi:
            b += 2 * np.pi
        s = abs(b * t * np.tan((np.pi - b) / 2)) / 30
        sx, sy = px + f * (qx - px), py + f * (qy - py)
        v.append((sx, sy))
        for j in range(1, 30):
            angle = a + j * b / 30
            sx += s * np.cos(angle)
            sy += s * np.sin(angle)
            v.append((sx, sy))
    v.append((x[n - 1], y[n - 1]))
    return np.array(v, dtype=f32)


def lookup(v, db):
    u = min(max(f32(1) + f32(db) / f32(100), f32(0)), f32(1))
    i = 0
    while i < len(v) and v[i][0] < u:
        i += 1
    if i == len(v):
        y = v[-1][1]
    elif i == 0:
        y = v[0][1]
    else:
        (ax, ay), (bx, by) = v[i - 1], v[i]
        y = ay if bx == ax else ay + (by - ay) * (u - ax) / (bx - ax)
    return f32((y - f32(1)) * f32(100))


def read_points(path):
    raw = np.fromfile(path, dtype='<f4')
    n = int(raw[0])
    return raw[1:1 + n], raw[1 + n:1 + 2 * n], raw[1 + 2 * n:1 + 3 * n]


def presets(path):
    p = lambda *v: struct.pack('<' + 'f' * len(v), *v)
    rows = []
    # Newer processor: attack, release, count, x[32], y[32], r[32].
    table = [((0, 0, 0), (1, 1, 0), None, 0.05, 0.2),
             ((0, 0, 0), (0.8, 0.8, 0.2), (1, 0.9, 0), 0.05, 0.2),
             ((0, 0, 0), (0.8, 0.8, 0), (1, 0.9, 0), 0.05, 0.2),
             ((0, 0, 0), (0.8, 0.8, 0.2), (1, 0.85, 0), 0.05, 0.2),
             ((0, 0, 0), (0.8, 0.8, 0), (1, 0.85, 0), 0.05, 0.2),
             ((0, 0, 0), (0.88, 0.88, 0), (1, 0.88, 0), 0.001, 0.5),
             ((0, 0, 0), (0.8, 0.7, 0.3), (1, 1, 0), 0.1, 0.05)]
    for i, row in enumerate(table):
        pts = [q for q in row[:3] if q is not None]
        xs = [q[0] for q in pts] + [0] * (32 - len(pts))
        ys = [q[1] for q in pts] + [0] * (32 - len(pts))
        rs = [q[2] for q in pts] + [0] * (32 - len(pts))
        data = p(row[3], row[4]) + struct.pack('<hh', len(pts), 0) + p(*xs) + p(*ys) + p(*rs) + bytes(4)
        rows.append(('CSDynamicsTransform', i, data))
    # Older processor from its default block: attack, release, count, 32 (x, y) pairs.
    older = [([(0, 0), (1, 1)], 0.05, 0.2), ([(0, 0), (0.8, 0.8), (1, 0.9)], 0.05, 0.2),
             ([(0, 0), (0.8, 0.8), (1, 0.85)], 0.05, 0.2), ([(0, 0), (0.88, 0.88), (1, 0.88)], 0.03, 1.0),
             ([(0, 0), (0.8, 0.7), (1, 1)], 0.05, 0.2)]
    for i, (pts, a, rel) in enumerate(older):
        flat = [c for q in pts for c in q] + [0] * (64 - 2 * len(pts))
        rows.append(('CDynamicsTransform', i, p(a, rel) + struct.pack('<hh', len(pts), 0) + p(*flat) + bytes(4)))
    with open(path, 'w') as out:
        out.write('# class preset bytes (written by dynamics_model.py presets)\n')
        for name, index, data in rows:
            out.write(f'{name} {index} {data.hex()}\n')


def main():
    what = sys.argv[1]
    if what == 'curve':
        x, y, r = read_points(sys.argv[2])
        build(x, y, r).astype('<f4').tofile(sys.argv[3])
    elif what == 'lookup':
        v = build(*read_points(sys.argv[2]))
        levels = np.fromfile(sys.argv[3], dtype='<f4')
        np.array([lookup(v, d) for d in levels], dtype='<f4').tofile(sys.argv[4])
    elif what == 'presets':
        presets(sys.argv[2])


if __name__ == '__main__':
    main()
