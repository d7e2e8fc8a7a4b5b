// A transform with one fixed-size parameter block: the operations that only move the
// block's bytes. Snapshot gives what GetParameters and WriteToStream hand out, so an
// effect whose block is written from another thread can copy it under its lock.
#pragma once

#include "EffectSupport.h"

template <class Block> class CBlockTransform : public CBaseTransform {
public:
    STDMETHOD(GetMaxSettingsLength)(LONG* pnLength) override
    {
        if (!pnLength)
            return E_POINTER;
        *pnLength = static_cast<LONG>(sizeof(Block));
        return S_OK;
    }
    STDMETHOD(GetParameters)(BYTE** ppParameters) override
    {
        const Block copy = Snapshot();
        return CopyParameterBlock(&copy, sizeof copy, ppParameters);
    }
    STDMETHOD(WriteToStream)(IStream* pStream) override
    {
        const Block copy = Snapshot();
        return WriteParameterBlock(pStream, &copy, sizeof copy);
    }

    const Block& Current() const { return m_block; }

protected:
    // The base's lock for one scope.
    class ScopedLock {
    public:
        explicit ScopedLock(CBlockTransform* owner) : m_owner(owner) { m_owner->Lock(); }
        ~ScopedLock() { m_owner->Unlock(); }
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;

    private:
        CBlockTransform* m_owner;
    };

    virtual Block Snapshot() { return m_block; }
    // The caller's bytes as a block (the caller's pointer need not be aligned).
    static Block FromBytes(const BYTE* bytes)
    {
        Block b;
        std::memcpy(&b, bytes, sizeof b);
        return b;
    }

    Block m_block{};
};
