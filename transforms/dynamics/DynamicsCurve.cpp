#include "DynamicsCurve.h"

#include <algorithm>
#include <cmath>

namespace dynamics_curve {

namespace {
constexpr double kPi = 3.14159265358979323846;

double Length(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }
} // namespace

// In double precision: the step length is B t tan((pi - B) / 2), whose tangent grows
// without bound as the turn B shrinks, and a float's rounding of the angle there would
// move the arc's far end by far more than a float's rounding of the vertices.
std::vector<Vertex> Build(int n, const float* x, const float* y, const float* r)
{
    n = std::clamp(n, kMinPoints, kMaxPoints);
    std::vector<Vertex> v;
    v.reserve(static_cast<std::size_t>(2 + kArcVertices * (n - 2)));
    v.push_back({x[0], y[0]});
    for (int k = 1; k <= n - 2; ++k) {
        const double px = x[k - 1], py = y[k - 1], qx = x[k], qy = y[k], rx = x[k + 1], ry = y[k + 1];
        const double l1 = Length(qx - px, qy - py), l2 = Length(rx - qx, ry - qy);
        // The arc may take all of an end segment but only half of one it shares with
        // the next corner's arc.
        const double t = std::min({static_cast<double>(r[k]), k == 1 ? l1 : l1 / 2.0, k == n - 2 ? l2 : l2 / 2.0});
        const double f = l1 > 0.0 ? std::clamp((l1 - t) / l1, 0.0, 1.0) : 1.0;
        const double a = std::atan2(qy - py, qx - px);
        double b = std::atan2(ry - qy, rx - qx) - a;
        // A turn is at most half a circle: two directions on either side of -x
        // would otherwise give a turn of nearly a whole circle and an arc far off.
        if (b > kPi)
            b -= 2.0 * kPi;
        else if (b < -kPi)
            b += 2.0 * kPi;
        const double s = std::fabs(b * t * std::tan((kPi - b) / 2.0)) / kArcVertices;
        double sx = px + f * (qx - px), sy = py + f * (qy - py);
        v.push_back({static_cast<float>(sx), static_cast<float>(sy)});
        for (int j = 1; j < kArcVertices; ++j) {
            const double angle = a + j * b / kArcVertices;
            sx += s * std::cos(angle);
            sy += s * std::sin(angle);
            v.push_back({static_cast<float>(sx), static_cast<float>(sy)});
        }
    }
    v.push_back({x[n - 1], y[n - 1]});
    return v;
}

float Lookup(const std::vector<Vertex>& curve, float levelDb)
{
    if (curve.empty())
        return levelDb;
    const float u = std::clamp(1.0f + levelDb / 100.0f, 0.0f, 1.0f);
    std::size_t i = 0;
    while (i < curve.size() && curve[i].x < u)
        ++i;
    float y;
    if (i == curve.size()) {
        y = curve.back().y;
    } else if (i == 0) {
        y = curve[0].y;
    } else {
        const Vertex& a = curve[i - 1];
        const Vertex& b = curve[i];
        y = b.x == a.x ? a.y : a.y + (b.y - a.y) * (u - a.x) / (b.x - a.x);
    }
    return (y - 1.0f) * 100.0f;
}

float LookupPolyline(int n, const float* points, float levelDb)
{
    n = std::clamp(n, kMinPoints, kMaxPoints);
    const float u = std::clamp(1.0f + levelDb / 100.0f, 0.0f, 1.0f);
    int i = 1;
    while (i < n && points[2 * i] < u)
        ++i;
    float y;
    if (i == n) {
        y = points[2 * (n - 1) + 1];
    } else {
        const float x0 = points[2 * (i - 1)], y0 = points[2 * (i - 1) + 1];
        const float x1 = points[2 * i], y1 = points[2 * i + 1];
        y = x1 == x0 ? y0 : y0 + (y1 - y0) * (u - x0) / (x1 - x0);
    }
    return (y - 1.0f) * 100.0f;
}

} // namespace dynamics_curve
