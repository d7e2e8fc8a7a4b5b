// Two small transforms built on the framework for its tests: a pass-through that
// answers in place and a gain that returns a new block, with presets, parameter names
// and a parameter block that arrives from outside (clamped as effects must).
#pragma once

#include "AudioArray.h"
#include "BaseTransform.h"
#include "ParameterBlock.h"

#include <cmath>
#include <cstring>

// Has no parameters, so the stream and copy helpers get a null block of length 0 and SetParameters
// accepts whatever it is given.
class CPassThroughTransform : public CBaseTransform {
public:
    STDMETHODIMP Transform(SAFEARRAY* in, SAFEARRAY** out) override
    {
        if (!out)
            return E_POINTER;
        (void)HandleBypass(in, out); // bypassed or not, the block passes through unchanged
        *out = nullptr;
        // S_OK with a null *out tells the caller that the result is in the input array.
        return S_OK;
    }
    STDMETHODIMP GetPages(CAUUID* pages) override
    {
        if (!pages)
            return E_POINTER;
        *pages = {0, nullptr};
        return S_OK;
    }
    STDMETHODIMP Reset() override { return S_OK; }
    STDMETHODIMP WriteToStream(IStream* s) override { return WriteParameterBlock(s, nullptr, 0); }
    STDMETHODIMP ReadFromStream(IStream* s) override
    {
        const HRESULT hr = ReadParameterBlock(s, nullptr, 0);
        // Runs after a failed read too; the read's own result is still what the caller gets.
        NotifyPages();
        return hr;
    }
    STDMETHODIMP GetMaxSettingsLength(LONG* n) override
    {
        if (!n)
            return E_POINTER;
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetParameters(BYTE** p) override { return CopyParameterBlock(nullptr, 0, p); }
    STDMETHODIMP SetParameters(BYTE*) override { return S_OK; }
    STDMETHODIMP GetName(BSTR* name) override
    {
        if (!name)
            return E_POINTER;
        *name = SysAllocString(u"Pass-through");
        // SysAllocString returns null when memory runs out. The caller frees the string.
        return *name ? S_OK : E_OUTOFMEMORY;
    }
};

// Presets, streams and outside callers all end in Apply, the one place that writes m_params, so
// Transform can use the values without checking them.
class CGainTransform : public CBaseTransform {
public:
    struct Parameters {
        float gainDb;
        std::int32_t invert;
    };
    // The struct is written to streams and handed out as raw bytes, so its size is part of the
    // format; a new field or padding would change it.
    static_assert(sizeof(Parameters) == 8);

    CGainTransform()
    {
        // Same order as the gains table in UsePreset: index 1 is Quieter, -6 dB. A new preset
        // needs an entry in both and a higher bound there.
        m_presetNames = {u"Reset", u"Quieter", u"Louder"};
        m_paramNames = {u"Gain", u"Invert"};
    }

    STDMETHODIMP Transform(SAFEARRAY* in, SAFEARRAY** out) override
    {
        if (!out)
            return E_POINTER;
        // True means the bypass has already answered the call and the gain must not run.
        if (HandleBypass(in, out))
            return S_OK;
        *out = nullptr;
        CAudioArrayAccess input(in);
        if (!input.Valid())
            return E_INVALIDARG;
        SAFEARRAY* result = CreateAudioArray(input.Count(), input.Data());
        if (!result)
            return E_OUTOFMEMORY;
        // Decibels to a linear factor: +6 dB gives 10^0.3 = 1.995, or -1.995 with invert set.
        const float g = std::pow(10.0f, m_params.gainDb / 20.0f) * (m_params.invert ? -1.0f : 1.0f);
        CAudioArrayAccess output(result);
        for (LONG i = 0; i < output.Count(); ++i)
            output.Data()[i] *= g;
        *out = result;
        // The new array now belongs to the caller. It is published only after the loop, when all
        // samples are scaled.
        return S_OK;
    }
    STDMETHODIMP GetPages(CAUUID* pages) override
    {
        if (!pages)
            return E_POINTER;
        *pages = {0, nullptr};
        return S_OK;
    }
    STDMETHODIMP Reset() override { return S_OK; }
    STDMETHODIMP WriteToStream(IStream* s) override { return WriteParameterBlock(s, &m_params, sizeof m_params); }
    STDMETHODIMP ReadFromStream(IStream* s) override
    {
        // Read into a local copy, so a failed read leaves the current parameters alone.
        Parameters incoming = m_params;
        const HRESULT hr = ReadParameterBlock(s, &incoming, sizeof incoming);
        if (SUCCEEDED(hr))
            Apply(incoming);
        NotifyPages();
        return hr;
    }
    STDMETHODIMP GetMaxSettingsLength(LONG* n) override
    {
        if (!n)
            return E_POINTER;
        *n = sizeof(Parameters);
        return S_OK;
    }
    STDMETHODIMP GetParameters(BYTE** p) override { return CopyParameterBlock(&m_params, sizeof m_params, p); }
    STDMETHODIMP SetParameters(BYTE* p) override
    {
        if (!p)
            return E_POINTER;
        Parameters incoming;
        // The pointer carries no length: the caller must supply at least 8 bytes. Copying also
        // avoids any need for alignment.
        std::memcpy(&incoming, p, sizeof incoming);
        // Pages are not told from here; UsePreset and ReadFromStream do that themselves.
        Apply(incoming);
        return S_OK;
    }
    STDMETHODIMP GetName(BSTR* name) override
    {
        if (!name)
            return E_POINTER;
        *name = SysAllocString(u"Gain");
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP UsePreset(LONG index) override
    {
        static const float gains[] = {0.0f, -6.0f, 6.0f};
        if (index < 0 || index >= 3)
            return E_INVALIDARG;
        BYTE block[sizeof(Parameters)];
        // A preset sets the whole block, so it also switches invert off.
        const Parameters p{gains[index], 0};
        std::memcpy(block, &p, sizeof p);
        SetParameters(block);
        // Comes after the new values are stored, so a page that reads the block in response sees
        // them.
        NotifyPages();
        return S_OK;
    }

    const Parameters& Current() const { return m_params; }

private:
    // Values from presets and chain files: NaN gives the default, the rest is clamped.
    void Apply(Parameters p)
    {
        // Has to come before the clamp: fmax(NaN, -96) returns -96, so NaN would turn into near
        // silence and not into 0 dB.
        if (std::isnan(p.gainDb))
            p.gainDb = 0.0f;
        // 100 becomes 24 and -200 becomes -96; infinities end at the same limits.
        p.gainDb = std::fmin(std::fmax(p.gainDb, -96.0f), 24.0f);
        p.invert = p.invert ? 1 : 0;
        m_params = p;
    }

    Parameters m_params{0.0f, 0};
};
