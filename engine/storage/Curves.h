// CCurve: an envelope of (sample position, value) points loaded from a client data block; the
// track reader asks it for gains with linear interpolation between points. Stored layout,
// little-endian: flag (1 byte), point count (signed 32-bit), then per point a signed 64-bit
// position and a 32-bit float value (5 + 12 n bytes).
//
// Thread: one thread at a time; a curve read by an audio thread is a copy never changed again.
#pragma once

#include <cstdint>
#include <list>

#include "MemoryStream.h"
#include "win/types.h"

namespace engine {

struct CCurvePoint {
    std::int64_t position = 0;
    float value = 0.0f;
};

class CCurve {
public:
    CCurve() = default;
    CCurve(const CCurve&) = delete;
    CCurve& operator=(const CCurve&) = delete;
    virtual ~CCurve() = default;

    virtual bool Store(IOutputStream& out) const;
    // Appends the stored points; a block whose count promises more points than it holds keeps
    // the whole points read and answers false. A negative count reads no points.
    virtual bool Load(IInputStream& in);

    float GetValueAt(std::int64_t position) const;
    const CCurvePoint* FindPoint(std::int64_t position);
    const CCurvePoint* GetNextPoint();
    void RemoveAll();

    void Append(std::int64_t position, float value) { m_points.push_back({position, value}); }
    const std::list<CCurvePoint>& Points() const { return m_points; }

    std::uint8_t flag = 1;
    GUID type{};

private:
    std::list<CCurvePoint> m_points;
    std::list<CCurvePoint>::iterator m_iterator = m_points.end();
};

} // namespace engine
