// The workspace state read back from "Settings": whatever the value holds, the parser
// stays in bounds and takes either nothing or a state that writes back to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "afx/afxbars.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    afx::WorkspaceState state;
    if (!state.Parse(data, size))
        return 0;
    std::vector<uint8_t> again = state.Serialize();
    if (again.size() != size || !std::equal(again.begin(), again.end(), data))
        std::abort();
    return 0;
}
