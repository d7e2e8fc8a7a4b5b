// The level-mapping curves of the dynamics processors, on the normalised level axis
// (u = 1 + dB / 100: 0 is -100 dB, 1 is 0 dB). One builder serves the transforms,
// their pages (which draw what the transform applies) and the tests' reference.
// Thread: pure functions.
#pragma once

#include <vector>

namespace dynamics_curve {

struct Vertex {
    float x, y;
};

constexpr int kMinPoints = 2;
constexpr int kMaxPoints = 32;
constexpr int kArcVertices = 30;

// The polyline through n points (n limited to 2..32) with every inner corner k
// replaced by 30 chords of the circle tangent to both of its segments at distance
// r[k] (at most half of each segment, all of an end segment) before and after the
// corner. A radius of 0 keeps the corner sharp (30 vertices on it).
std::vector<Vertex> Build(int n, const float* x, const float* y, const float* r);

// The output level in dB for an input level in dB: the first vertex whose x reaches
// the level, interpolated in x from the one before it. An empty curve maps every
// level to itself.
float Lookup(const std::vector<Vertex>& curve, float levelDb);

// The older processor's lookup over the straight polyline of n (x, y) pairs.
float LookupPolyline(int n, const float* points, float levelDb);

} // namespace dynamics_curve
