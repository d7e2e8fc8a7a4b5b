// Input: one control byte, then the bytes a local server or client receives on its socket.
// A writer thread sends them over a socket pair, and the reader takes frames off the other
// end with the frame reader until it stops. The frames read must be exactly the whole frames
// the bytes hold, and the reader must stop at the first cut or oversized one with
// RPC_E_DISCONNECTED.
//
// The control byte: bits 0-3 the size of the writer's pieces (0: all at once, else 1 to 15
// bytes, so reads come in parts); bit 4 keeps the writer's end open and ends the reading through
// a watched descriptor instead (a peer that died while its socket lives on); bit 5 gives the
// reader a pump; bits 6-7 decode each frame too (1: as a request; 2, 3: its first byte
// picks a request or the reply to one operation, as in fuzz_com_local_frame).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "com/wire.h"

namespace {

void Pump() {}

void SendAll(int fd, const std::uint8_t* p, std::size_t n, std::size_t piece)
{
    std::size_t done = 0;
    while (done < n) {
        const std::size_t want = piece == 0 ? n - done : std::min(piece, n - done);
        const ssize_t sent = send(fd, p + done, want, MSG_NOSIGNAL);
        if (sent <= 0)
            return; // the reader has gone
        done += static_cast<std::size_t>(sent);
    }
}

// The whole frames of the bytes, and whether the reading stops at a cut or oversized one
// (false: at the end of the bytes).
struct Expected {
    std::vector<std::vector<std::uint8_t>> frames;
};

Expected Frames(const std::uint8_t* p, std::size_t n)
{
    Expected e;
    std::size_t at = 0;
    while (n - at >= 4) {
        const std::uint32_t len =
            p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (static_cast<std::uint32_t>(p[at + 3]) << 24);
        if (len > com::wire::kMaxFrame || n - at - 4 < len)
            break;
        e.frames.emplace_back(p + at + 4, p + at + 4 + len);
        at += 4 + len;
    }
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t control = data[0];
    const std::uint8_t* bytes = data + 1;
    const std::size_t n = size - 1;
    const bool watched = control & 0x10;
    int sv[2], watch[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 || (watched && pipe(watch) != 0))
        std::abort();
    std::thread writer([&] {
        SendAll(sv[0], bytes, n, control & 0x0F);
        if (watched) {
            // Everything sent is in the reader's buffer now: then the peer "ends".
            const char end = 0;
            if (write(watch[1], &end, 1) != 1)
                std::abort();
        } else {
            shutdown(sv[0], SHUT_WR);
        }
    });
    const Expected expected = Frames(bytes, n);
    std::size_t got = 0;
    std::vector<std::uint8_t> payload;
    HRESULT hr;
    // A deadline far enough that only a reader that hangs meets it.
    while ((hr = com::wire::ReadFrame(sv[1], payload, com::wire::NowMs() + 20000, watch[0],
                                      (control & 0x20) ? &Pump : nullptr)) == S_OK) {
        if (got >= expected.frames.size() || payload != expected.frames[got])
            std::abort(); // a frame the bytes do not hold
        ++got;
        // As the decoder target reads them: a request, or its first byte picks what to decode.
        const int decode = control >> 6;
        const std::uint8_t pick = decode >= 2 && !payload.empty() ? payload[0] % 9 : 0;
        if (decode == 1 || (decode >= 2 && !payload.empty() && pick == 0)) {
            com::wire::Request q;
            const std::size_t skip = decode == 1 ? 0 : 1;
            (void)com::wire::DecodeRequest(payload.data() + skip, payload.size() - skip, q);
        } else if (decode >= 2 && !payload.empty()) {
            com::wire::Reply r;
            (void)com::wire::DecodeReply(static_cast<com::wire::Op>(pick), payload.data() + 1, payload.size() - 1, r);
        }
    }
    if (hr != RPC_E_DISCONNECTED || got != expected.frames.size())
        std::abort(); // stopped early, late, or for another reason
    close(sv[1]); // a writer still blocked in send is released
    writer.join();
    close(sv[0]);
    if (watched) {
        close(watch[0]);
        close(watch[1]);
    }
    return 0;
}
