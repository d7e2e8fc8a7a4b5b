// A transform with one fixed-size parameter block: the operations that only move the
// block's bytes. Snapshot gives what GetParameters and WriteToStream hand out, so an
// effect whose block is written from another thread can copy it under its lock.
#pragma once

#include "EffectSupport.h"

#include <optional>
#include <vector>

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
    // The block as it stands, copied under the lock.
    Block LockedBlock()
    {
        ScopedLock guard(this);
        return m_block;
    }

    // The start of Transform for an effect laid over the announced section (the fade
    // and the volume curve): the output pointer, the bypass, and an empty or reversed
    // section, over which the audio passes unchanged. True when that answers the call,
    // with `hr`; otherwise `length` is the section's length in frames.
    [[nodiscard]] bool AnswerOutsideSection(SAFEARRAY* input, SAFEARRAY** output, std::int64_t& length, HRESULT& hr)
    {
        if (!output) {
            hr = E_POINTER;
            return true;
        }
        if (HandleBypass(input, output)) {
            hr = S_OK;
            return true;
        }
        *output = nullptr;
        LONGLONG begin = 0, end = 0;
        GetSection(&begin, &end);
        if (end <= begin) {
            CAudioArrayAccess access(input);
            hr = access.Valid() ? S_OK : (input ? E_INVALIDARG : E_POINTER);
            return true;
        }
        length = end - begin;
        return false;
    }

    // The start of Transform, under the lock, for an effect that processes a whole
    // block: the bypass; a block that is null or no one-dimensional float array
    // (E_INVALIDARG); no valid Initialize yet, over which the audio passes unchanged.
    // True when that answers the call, with `hr`; otherwise `access` holds the block.
    [[nodiscard]] bool AnswerUnprocessed(SAFEARRAY* input, SAFEARRAY** output, bool ready, std::optional<CAudioArrayAccess>& access,
                           HRESULT& hr)
    {
        hr = S_OK;
        if (HandleBypass(input, output))
            return true;
        hr = E_INVALIDARG;
        if (!input)
            return true;
        access.emplace(input);
        if (!access->Valid())
            return true;
        hr = S_OK;
        return !ready;
    }

    // Initialize's format check: a channel count outside 1..maxChannels or no rate
    // leaves the transform with no channels, and the caller answers E_INVALIDARG.
    [[nodiscard]] bool AcceptFormat(LONG nSamplesPerSec, SHORT nChannels, int maxChannels)
    {
        if (nChannels < 1 || nChannels > maxChannels || nSamplesPerSec <= 0) {
            CBaseTransform::Initialize(nSamplesPerSec, 0);
            return false;
        }
        return true;
    }

    // SetParameters' checks and store: E_POINTER for no bytes, E_INVALIDARG when
    // accept refuses them, else the block is stored and underLock runs, both under
    // the lock.
    template <class Accept, class UnderLock>
    [[nodiscard]] HRESULT StoreBlock(const BYTE* bytes, Accept&& accept, UnderLock&& underLock)
    {
        if (!bytes)
            return E_POINTER;
        const Block b = FromBytes(bytes);
        if (!accept(b))
            return E_INVALIDARG;
        ScopedLock guard(this);
        m_block = b;
        underLock();
        return S_OK;
    }
    template <class Accept> [[nodiscard]] HRESULT StoreBlock(const BYTE* bytes, Accept&& accept)
    {
        return StoreBlock(bytes, accept, [] {});
    }

    // ReadFromStream's read, check and store under the lock: the old block stays on
    // a short read or when accept refuses the bytes. The pages are told either way.
    template <class Accept> [[nodiscard]] HRESULT LoadBlock(IStream* stream, Accept&& accept)
    {
        return LoadBlock(stream, accept, [this](const Block& incoming) {
            ScopedLock guard(this);
            m_block = incoming;
            return S_OK;
        });
    }
    // The same for an effect with a store of its own (clamping, redesigning): store
    // gets a block read whole and accepted and gives the answer.
    template <class Accept, class Store> [[nodiscard]] HRESULT LoadBlock(IStream* stream, Accept&& accept, Store&& store)
    {
        Block incoming;
        HRESULT hr = ReadParameterBlock(stream, &incoming, sizeof incoming);
        if (SUCCEEDED(hr) && !accept(incoming))
            hr = E_INVALIDARG;
        if (SUCCEEDED(hr))
            hr = store(incoming);
        NotifyPages();
        return hr;
    }
    // SetParameters for an effect with a store of its own: E_POINTER for no bytes,
    // E_INVALIDARG when accept refuses them; else store runs, with no lock held, the
    // callback fires, and store's answer is returned.
    template <class Accept, class Store> [[nodiscard]] HRESULT AcceptBlock(const BYTE* bytes, Accept&& accept, Store&& store)
    {
        if (!bytes)
            return E_POINTER;
        Block b = FromBytes(bytes);
        if (!accept(b))
            return E_INVALIDARG;
        const HRESULT hr = store(b);
        FireCallback();
        return hr;
    }
    // Hands the reports collected under the lock (meters, gauges) to every page that
    // answers Page, in order, once the lock is released.
    template <class Page, class Report, class Send>
    void SendReports(REFIID iid, std::vector<Report>& pending, Send&& send)
    {
        std::vector<Report> reports;
        {
            ScopedLock guard(this);
            reports.swap(pending);
        }
        if (reports.empty())
            return;
        ForEachPage<Page>(iid, [&](Page* page) {
            for (const Report& r : reports)
                send(page, r);
        });
    }

    // The caller's bytes as a block (the caller's pointer need not be aligned).
    static Block FromBytes(const BYTE* bytes)
    {
        Block b;
        std::memcpy(&b, bytes, sizeof b);
        return b;
    }

    Block m_block{};
};
