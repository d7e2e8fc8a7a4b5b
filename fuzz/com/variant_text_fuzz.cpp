// Strings coerced to every VARIANT type, into a fresh variant and in place: a
// conversion either gives the asked type or fails leaving the destination as it was,
// and an integer read from text comes back unchanged through its own text.
#include <cstdlib>

#include "FuzzText.h"
#include "com/atl/base.h"
#include "com/automation.h"

namespace {

constexpr VARTYPE kTargets[] = {VT_EMPTY,        VT_NULL,    VT_I2,      VT_I4,      VT_R4,
                                VT_R8,           VT_CY,      VT_DATE,    VT_BSTR,    VT_ERROR,
                                VT_BOOL,         VT_DECIMAL, VT_I1,      VT_UI1,     VT_UI2,
                                VT_UI4,          VT_I8,      VT_UI8,     VT_INT,     VT_UINT,
                                VT_DISPATCH,     VT_UNKNOWN, VT_VARIANT, VT_HRESULT, VT_BSTR | VT_ARRAY,
                                VT_I4 | VT_BYREF};

void RoundTripInteger(const VARIANT& number)
{
    VARIANT text, back;
    VariantInit(&text);
    VariantInit(&back);
    if (FAILED(VariantChangeType(&text, &number, 0, VT_BSTR)) || text.vt != VT_BSTR)
        std::abort();
    if (FAILED(VariantChangeType(&back, &text, 0, number.vt)) || back.vt != number.vt || back.llVal != number.llVal)
        std::abort();
    VariantClear(&text);
    VariantClear(&back);
}

void Check(const std::u16string& s)
{
    CComBSTR text(static_cast<int>(s.size()), s.data());
    if (!text)
        return;
    for (USHORT flags : {USHORT(0), USHORT(VARIANT_ALPHABOOL)}) {
        for (VARTYPE vt : kTargets) {
            VARIANT src, dst;
            VariantInit(&src);
            VariantInit(&dst);
            src.vt = VT_BSTR;
            src.bstrVal = text;
            const HRESULT hr = VariantChangeType(&dst, &src, flags, vt);
            if (SUCCEEDED(hr) ? dst.vt != vt : dst.vt != VT_EMPTY)
                std::abort();
            if (SUCCEEDED(hr) && (vt == VT_I8 || vt == VT_UI8))
                RoundTripInteger(dst);
            VariantClear(&dst);

            // In place: the source is read before it is cleared.
            VARIANT self;
            VariantInit(&self);
            self.vt = VT_BSTR;
            self.bstrVal = SysAllocStringLen(text, SysStringLen(text));
            if (self.bstrVal == nullptr)
                continue;
            const HRESULT shr = VariantChangeType(&self, &self, flags, vt);
            if (SUCCEEDED(shr) != SUCCEEDED(hr) || (SUCCEEDED(shr) ? self.vt != vt : self.vt != VT_BSTR))
                std::abort();
            VariantClear(&self);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Check(fuzzcom::FromUtf8(data, size));
    Check(fuzzcom::FromUnits(data, size));
    return 0;
}
