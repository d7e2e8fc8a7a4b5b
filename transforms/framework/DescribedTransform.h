// A transform whose parameters are declared once, as a table of descriptors
// (ParamDescriptor.h): the base serves from it the named-parameter interface, the
// block's checks and clamps, stream loads, presets, the settings callback and the
// snapshot the audio thread's readers take.
//
// An effect derives as CDescribedTransform<Effect, Block> and declares:
//   static std::span<const params::Param<Block>> Params();  the table
//   static std::optional<Block> PresetFor(LONG index);       the block a preset gives,
//                                                             none to leave the block
//                                                             (kUnknownPreset: what else)
//   void Apply();                                             the redesign after a change
// and lists IPlugInParams in its COM map.
//
// Lock order, the same for every change of the block (SetParameters, ReadFromStream,
// UsePreset, SetValue):
//   1. the incoming block is checked (every float field finite) with no lock held;
//   2. under the transform's lock the block is clamped, stored and Apply runs;
//   3. the lock is released, then the settings callback runs (SetParameters and a
//      stream load, once each; presets and SetValue make none; an effect may answer
//      with a refresh of its pages instead, by a `Settled` of its own);
//   4. the connected pages are told to refresh (ReadFromStream, UsePreset, SetValue).
// A refused block (short stream, a NaN or infinity) leaves the old block, runs no
// Apply and makes no callback; a stream load tells the pages either way.
#pragma once

#include "BlockTransform.h"
#include "ParamDescriptor.h"

#include <algorithm>
#include <optional>
#include <span>

template <class Derived, class Block> class CDescribedTransform : public CBlockTransform<Block>, public IPlugInParams {
    using Base = CBlockTransform<Block>;
    using Param = params::Param<Block>;

public:
    // True when every float field the table describes is finite.
    [[nodiscard]] static bool Accept(const Block& b)
    {
        for (const Param& p : Derived::Params())
            if (p.field == params::Field::Float)
                for (int m = 0; m < p.count; ++m)
                    if (!std::isfinite(params::ReadField(&b, params::MemberOffset(p, m), p.field)))
                        return false;
        return true;
    }
    // Every described field limited to its clamp range.
    static Block Clamped(const Block& in)
    {
        Block b = in;
        for (const Param& p : Derived::Params())
            for (int m = 0; m < p.count; ++m) {
                const std::size_t at = params::MemberOffset(p, m);
                const double x = params::ReadField(&b, at, p.field);
                if (p.field == params::Field::Float) {
                    const float f = static_cast<float>(x);
                    params::WriteField(&b, at, p.field,
                                       std::clamp(f, static_cast<float>(p.clampLo), static_cast<float>(p.clampHi)));
                } else {
                    params::WriteField(&b, at, p.field, std::clamp(x, p.clampLo, p.clampHi));
                }
            }
        return b;
    }

    STDMETHOD(SetParameters)(BYTE* pParameters) override
    {
        if (!pParameters)
            return E_POINTER;
        const Block b = Base::FromBytes(pParameters);
        if (!Accept(b))
            return E_INVALIDARG;
        Store(b);
        static_cast<Derived*>(this)->Settled();
        return S_OK;
    }
    STDMETHOD(ReadFromStream)(IStream* pStream) override
    {
        return this->LoadBlock(pStream, Accept, [this](const Block& b) {
            Store(b);
            static_cast<Derived*>(this)->Settled();
            return S_OK;
        });
    }
    STDMETHOD(UsePreset)(LONG index) override
    {
        const std::optional<Block> b = Derived::PresetFor(index);
        if (b) {
            Store(*b);
        } else if (UnknownPreset() == params::UnknownPreset::Reapply) {
            typename Base::ScopedLock lock(this);
            Store(this->m_block);
        }
        if (b || UnknownPreset() != params::UnknownPreset::Ignore)
            this->NotifyPages();
        return S_OK;
    }

    // IPlugInParams (ITransformParams keeps its own GetParamCount and GetParamName)
    using CBaseTransform::GetParamCount;
    using CBaseTransform::GetParamName;
    STDMETHOD(GetParamCount)(LONG* pnParamCount) override
    {
        if (!pnParamCount)
            return E_POINTER;
        LONG n = 0;
        for (const Param& p : Derived::Params())
            n += p.count;
        *pnParamCount = n;
        return S_OK;
    }
    STDMETHOD(GetValue)(LONG niParam, FLOAT* pfValue) override
    {
        if (!pfValue)
            return E_POINTER;
        int m = 0;
        const Param* p = Locate(niParam, m);
        if (!p)
            return S_OK;
        const Block b = Snapshot();
        *pfValue = p->hooks.get ? p->hooks.get(b, m)
                                : params::Normalised(p->scale, p->precision, p->lo, p->hi, p->unit, p->floor,
                                                     params::ReadField(&b, params::MemberOffset(*p, m), p->field));
        return S_OK;
    }
    STDMETHOD(SetValue)(LONG niParam, FLOAT fValue, BOOL) override
    {
        if (!std::isfinite(fValue))
            return E_INVALIDARG;
        int m = 0;
        const Param* p = Locate(niParam, m);
        if (!p)
            return S_OK;
        const float v = std::clamp(fValue, 0.0f, 1.0f);
        {
            // Read, change and store under one hold of the lock, so a block sent
            // meanwhile is not undone by half.
            typename Base::ScopedLock lock(this);
            Block b = this->m_block;
            if (p->hooks.set)
                p->hooks.set(b, m, v);
            else
                params::WriteField(&b, params::MemberOffset(*p, m), p->field,
                                   params::FromNormalised(p->scale, p->precision, p->lo, p->hi, p->unit, v));
            Store(b);
        }
        this->NotifyPages();
        return S_OK;
    }
    STDMETHOD(GetParamDisplay)(LONG niParam, BSTR* pbstrDisplayText) override
    {
        if (!pbstrDisplayText)
            return E_POINTER;
        int m = 0;
        const Param* p = Locate(niParam, m);
        if (!p)
            return params::Bstr(u"", pbstrDisplayText);
        const Block b = Snapshot();
        if (p->hooks.display)
            return params::Bstr(p->hooks.display(b, m), pbstrDisplayText);
        return params::Bstr(params::DisplayText(p->display, p->format, p->scale, p->precision, p->lo, p->unit, p->floor,
                                                params::ReadField(&b, params::MemberOffset(*p, m), p->field)),
                            pbstrDisplayText);
    }
    STDMETHOD(GetParamName)(LONG niParam, BSTR* pbstrName) override
    {
        int m = 0;
        const Param* p = Locate(niParam, m);
        std::u16string name = p && p->name ? p->name : u"";
        if (p && p->name && p->count > 1)
            name += static_cast<char16_t>(u'0' + p->firstNumber + m);
        return params::Bstr(name, pbstrName);
    }
    STDMETHOD(GetParamLabel)(LONG niParam, BSTR* pbstrLabel) override
    {
        int m = 0;
        const Param* p = Locate(niParam, m);
        if (!p)
            return params::Bstr(u"", pbstrLabel);
        return params::Bstr(p->hooks.label ? p->hooks.label(Snapshot()) : p->label, pbstrLabel);
    }

    // The descriptor of a parameter index and its member within the group; null
    // outside the table.
    static const Param* Locate(LONG index, int& member)
    {
        if (index < 0)
            return nullptr;
        for (const Param& p : Derived::Params()) {
            if (index < p.count) {
                member = static_cast<int>(index);
                return &p;
            }
            index -= p.count;
        }
        return nullptr;
    }

protected:
    // What SetParameters and a stream load do once the block is stored, with the lock
    // released: the settings callback, unless the effect declares its own.
    void Settled() { this->FireCallback(); }
    // What an index PresetFor knows nothing of does: the pages are told, unless the
    // effect declares another rule as `static constexpr params::UnknownPreset kUnknownPreset`.
    static constexpr params::UnknownPreset UnknownPreset()
    {
        if constexpr (requires { Derived::kUnknownPreset; })
            return Derived::kUnknownPreset;
        else
            return params::UnknownPreset::Refresh;
    }
    // The block as the audio thread's readers see it: a copy under the lock.
    Block Snapshot() override
    {
        typename Base::ScopedLock lock(this);
        return this->m_block;
    }
    // Clamps and stores a checked block and redesigns the effect, under the lock.
    void Store(const Block& b)
    {
        typename Base::ScopedLock lock(this);
        this->m_block = Clamped(b);
        static_cast<Derived*>(this)->Apply();
    }
};
