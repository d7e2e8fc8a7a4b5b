// The mapper's stored filter data ("FilterData" registry values) decoded from outside bytes;
// whatever decodes must encode back to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "dshow/system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    dshow::StoredFilter f;
    if (dshow::DecodeFilterData(data, size, f)) {
        const std::vector<BYTE> again = dshow::EncodeFilterData(f);
        if (again.size() != size || !std::equal(again.begin(), again.end(), data))
            std::abort();
    }
    return 0;
}
