// Class ids as text: a string either parses to exactly the GUID its canonical form
// names, or is refused with CLSID_NULL left behind. Nothing else is accepted as braced.
#include <cstdlib>

#include "FuzzText.h"
#include "com/runtime.h"

namespace {

bool SameNoCase(const std::u16string& a, const char16_t* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z')
            x = static_cast<char16_t>(x - u'a' + u'A');
        if (y >= u'a' && y <= u'z')
            y = static_cast<char16_t>(y - u'a' + u'A');
        if (x != y)
            return false;
    }
    return i == a.size() && b[i] == 0;
}

void Check(const std::u16string& text)
{
    // The parsers read up to a terminator; an embedded one ends the text there.
    const std::u16string s(text.c_str());
    CLSID clsid{};
    const HRESULT hr = CLSIDFromString(s.c_str(), &clsid);
    IID iid{};
    const HRESULT ihr = IIDFromString(s.c_str(), &iid);
    if (FAILED(hr) && clsid != CLSID_NULL)
        std::abort();
    const bool braced = !s.empty() && s[0] == u'{';
    if (braced && (SUCCEEDED(hr) != SUCCEEDED(ihr) || (SUCCEEDED(hr) && clsid != iid)))
        std::abort();
    if (FAILED(ihr))
        return;
    // What parsed is the canonical text of the GUID, up to the case of its digits.
    OLECHAR canonical[39];
    if (StringFromGUID2(iid, canonical, 39) != 39 || !SameNoCase(s, canonical))
        std::abort();
    IID again{};
    if (FAILED(IIDFromString(canonical, &again)) || again != iid)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Check(fuzzcom::FromUtf8(data, size));
    Check(fuzzcom::FromUnits(data, size));
    return 0;
}
