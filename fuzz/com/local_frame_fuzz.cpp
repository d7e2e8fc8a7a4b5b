// Frames between a local server and its clients, as either side receives them: the
// first byte picks the reading (a request, or the reply to one operation), the rest is
// the payload. A payload either is refused or reads back to exactly the bytes that
// encode what was read, and never reads past its end.
#include <cstdlib>
#include <vector>

#include "com/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t pick = data[0] % 9;
    // A copy of exactly the payload, so a read past its end is seen by the sanitizers.
    const std::vector<std::uint8_t> payload(data + 1, data + size);
    if (pick == 0) {
        com::wire::Request q;
        if (com::wire::DecodeRequest(payload.data(), payload.size(), q) && com::wire::EncodeRequest(q) != payload)
            std::abort();
        return 0;
    }
    const auto op = static_cast<com::wire::Op>(pick);
    com::wire::Reply r;
    if (com::wire::DecodeReply(op, payload.data(), payload.size(), r)) {
        if (op == com::wire::Op::Release || com::wire::EncodeReply(op, r) != payload)
            std::abort();
        VARIANT v;
        if (SUCCEEDED(com::wire::ToVariant(r.result, v)))
            VariantClear(&v);
    }
    return 0;
}
