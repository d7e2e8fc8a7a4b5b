// CMemoryStream: a growable byte buffer with one position shared by reading and writing, used to
// serialise small structures into client data blocks and back.
//
// Thread: one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

// Plain one-method stream interfaces (not COM: no reference count). Both answer false, and
// move nothing, when the bytes cannot be transferred.
class IInputStream {
public:
    virtual bool Read(void* destination, std::int32_t n) = 0;

protected:
    ~IInputStream() = default;
};

class IOutputStream {
public:
    virtual bool Write(const void* source, std::int32_t n) = 0;

protected:
    ~IOutputStream() = default;
};

class CMemoryStream final : public IInputStream, public IOutputStream {
public:
    static constexpr std::int32_t kGrowthStep = 4096;

    explicit CMemoryStream(std::int32_t initialCapacity = 0);

    // Grows to at least position + n (plus the growth step); a gap left by a position past
    // the size reads as zeros.
    bool Write(const void* source, std::int32_t n) override;
    // Only bytes below the size are readable; a read past it fills the destination with zeros,
    // leaves the position and answers false.
    bool Read(void* destination, std::int32_t n) override;

    // Replaces the content by a copy of n bytes and rewinds, as a loader of a data block does.
    void Assign(const void* data, std::int32_t n);

    const std::uint8_t* Data() const { return m_buffer.data(); }
    std::int32_t Capacity() const { return static_cast<std::int32_t>(m_buffer.size()); }
    std::int32_t Size() const { return m_size; }
    std::int32_t Position() const { return m_position; }
    void SetPosition(std::int32_t position) { m_position = position < 0 ? 0 : position; }

private:
    std::vector<std::uint8_t> m_buffer; // its size is the capacity
    std::int32_t m_position = 0;
    std::int32_t m_size = 0;
};

} // namespace engine
