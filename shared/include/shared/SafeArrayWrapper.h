// CSafeArrayWrapper: owner of one one-dimensional SAFEARRAY, the form in which audio
// blocks cross the COM interfaces. Size it, access the data once, and let the wrapper
// destroy the array when it goes. Float arrays are accessed through the suite's block view
// (com::AudioBlockView), so a float array is read only as that view validates it, and an
// owned float array is held by the suite's block (com::AudioBlock), so resizing it within
// the capacity it has had allocates nothing; arrays of other types, and float arrays the
// block cannot take (fixed size, locked, caller memory), are created and destroyed directly.
//
// Thread: a wrapper belongs to the thread that uses it.
//
// ConvertPcm16ToFloat turns 16-bit samples (as read from a disc) into block samples.
#pragma once

#include <optional>

#include "com/audio_block.h"
#include "com/automation.h"

class CSafeArrayWrapper {
public:
    CSafeArrayWrapper() = default;
    // Wraps the caller's array without owning it.
    explicit CSafeArrayWrapper(SAFEARRAY* array) : m_pArray(array) {}
    ~CSafeArrayWrapper();
    CSafeArrayWrapper(const CSafeArrayWrapper&) = delete;
    CSafeArrayWrapper& operator=(const CSafeArrayWrapper&) = delete;

    // A new array of `count` elements, lower bound 0, owned. False when an array is
    // already held (it is left alone) or the system cannot create one (the wrapper
    // stays empty).
    [[nodiscard]] bool Create(VARTYPE vt, ULONG count);
    // Takes a one-dimensional array (destroying the held one) and owns it; any other
    // array is refused and the held one kept.
    [[nodiscard]] bool Attach(SAFEARRAY* array);
    // Gives the array to the caller; the wrapper holds none.
    [[nodiscard]] SAFEARRAY* Detach();
    void Destroy();
    // Keeps the array when it already has `count` elements; otherwise replaces it by a
    // new one of the same element type (contents not kept: the elements are zero, as a
    // new array's are). An owned float array within its capacity stays where it is,
    // shortened or lengthened. False when no array is held or the new one cannot be
    // created (the wrapper is then empty).
    [[nodiscard]] bool Resize(ULONG count);

    ULONG GetCount() const;
    VARTYPE GetVarType() const;
    bool IsEmpty() const { return m_pArray == nullptr; }

    // Locks the data once and answers the same pointer until UnaccessData; null when
    // the lock fails or a VT_R4 array is not a valid block.
    [[nodiscard]] void* AccessData();
    void UnaccessData();

private:
    // The wrapper's own lock is released before an array leaves or is destroyed, so a
    // forgotten UnaccessData cannot make the system refuse the destroy and leak it.
    void ReleaseAccess();
    bool InBlock() const { return m_pArray != nullptr && m_pArray == m_ownedBlock.Get(); }
    // Holds `array` (the wrapper holding none), in the block when it takes it.
    void Hold(SAFEARRAY* array);
    static VARTYPE GetVarTypeOf(SAFEARRAY* array);

    bool m_bOwned = false;
    bool m_bAccessed = false;
    void* m_pData = nullptr;
    SAFEARRAY* m_pArray = nullptr;
    // The access to a VT_R4 array; other types are locked directly.
    std::optional<com::AudioBlockView> m_block;
    // The owned float array, when the block could take it.
    com::AudioBlock m_ownedBlock;
};

// out[i] = in[i] / 32767, so 32767 gives 1.0 and -32768 a little below -1.0.
void ConvertPcm16ToFloat(float* out, LONG count, const SHORT* in);
