// Encoding and checked decoding of the local server's frames.
#include "com/wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace com::wire {
namespace {

// Sent in place of a byte length to tell a null string from an empty one. It is odd, and real
// lengths are even, so the two cannot be confused.
constexpr std::uint32_t kNullString = 0xFFFFFFFFu;

// Builds a message by appending to one buffer, with numbers in little-endian order whatever the
// host uses. The field order must match what Reader is asked for, since most fields carry no tag.
class Writer {
public:
    void U8(std::uint8_t v) { m_out.push_back(v); }
    void U16(std::uint16_t v) { Le(v, 2); }
    void U32(std::uint32_t v) { Le(v, 4); }
    void U64(std::uint64_t v) { Le(v, 8); }
    // The cast keeps the bit pattern, so -1 travels as 0xFFFFFFFF and Reader::I32 turns it back.
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    // Written field by field, so the host's byte order does not reach the wire.
    void Guid(const GUID& g)
    {
        U32(g.Data1);
        U16(g.Data2);
        U16(g.Data3);
        for (BYTE b : g.Data4)
            U8(b);
    }
    void Text(const std::u16string& s)
    {
        // The prefix counts bytes, not characters: "ab" is sent as 4 followed by two 16-bit units.
        U32(static_cast<std::uint32_t>(s.size() * 2));
        for (char16_t c : s)
            U16(c);
    }
    void Val(const Value& v)
    {
        U16(v.vt);
        // The reference bit stays in the type just written but is masked here, because a reference
        // travels as the value it points at. VT_EMPTY has no payload.
        switch (v.vt & ~VT_BYREF) {
        case VT_I4: I32(v.i4); break;
        case VT_BSTR:
            if (v.nullString)
                U32(kNullString);
            else
                Text(v.text);
            break;
        default: break;
        }
    }
    // Moves the buffer out, so this is the last call on a Writer.
    std::vector<std::uint8_t> Take() { return std::move(m_out); }

private:
    void Le(std::uint64_t v, int bytes)
    {
        // Lowest byte first: 0x0102 over 2 bytes gives 02, then 01.
        for (int i = 0; i < bytes; ++i)
            m_out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    std::vector<std::uint8_t> m_out;
};

// Every read checks the bytes left; the first failure sticks.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : m_p(p), m_left(n) {}
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_ok && m_left == 0; }
    std::uint8_t U8() { return static_cast<std::uint8_t>(Le(1)); }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Le(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Le(4)); }
    std::uint64_t U64() { return Le(8); }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    GUID Guid()
    {
        GUID g{};
        g.Data1 = U32();
        g.Data2 = U16();
        g.Data3 = U16();
        for (BYTE& b : g.Data4)
            b = U8();
        return g;
    }
    bool Text(std::uint32_t bytes, std::u16string& out)
    {
        // The length is checked against the bytes left before the resize, so a false length cannot
        // cause a large allocation. The null marker is odd and fails here, which means that method
        // names cannot be null.
        if (!m_ok || (bytes & 1) != 0 || bytes > m_left)
            return Fail();
        out.resize(bytes / 2);
        for (char16_t& c : out)
            c = U16();
        return m_ok;
    }
    bool Val(Value& v)
    {
        v.vt = U16();
        // Types outside the wire set are refused, because their payload size would be unknown and
        // the reader would lose its place.
        if (!m_ok || !IsWireType(v.vt))
            return Fail();
        switch (v.vt & ~VT_BYREF) {
        case VT_I4: v.i4 = I32(); break;
        case VT_BSTR: {
            const std::uint32_t bytes = U32();
            if (bytes == kNullString)
                v.nullString = true;
            else
                Text(bytes, v.text);
            break;
        }
        default: break;
        }
        return m_ok;
    }
    // A count that must not exceed limit, nor the bytes left at minBytes each.
    bool Count(std::size_t value, std::size_t limit, std::size_t minBytes)
    {
        // Checking before the caller resizes its list keeps the allocation in proportion to the
        // data received. Three names at 4 bytes each, for example, need at least 12 bytes left.
        if (!m_ok || value > limit || value * minBytes > m_left)
            return Fail();
        return true;
    }

private:
    bool Fail()
    {
        m_ok = false;
        return false;
    }
    std::uint64_t Le(int bytes)
    {
        // After a failure every read yields 0 and the position stays put, so callers can read
        // several fields in a row and test once at the end.
        if (!m_ok || m_left < static_cast<std::size_t>(bytes)) {
            Fail();
            return 0;
        }
        std::uint64_t v = 0;
        // Runs from the last byte to the first, since the last is the most significant.
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | m_p[i];
        m_p += bytes;
        m_left -= static_cast<std::size_t>(bytes);
        return v;
    }
    const std::uint8_t* m_p;
    std::size_t m_left;
    bool m_ok = true;
};

// A new operation numbered above 9 must widen this range, or DecodeRequest will refuse it.
bool KnownOp(std::uint8_t op) { return op >= 1 && op <= 9; }

} // namespace

bool IsWireType(VARTYPE vt) noexcept
{
    switch (vt) {
    case VT_EMPTY:
    case VT_I4:
    case VT_BSTR:
    case VT_BYREF | VT_I4:
    case VT_BYREF | VT_BSTR: return true;
    default: return false;
    }
}

// Writes the operation byte, then the fields that operation uses. DecodeRequest reads the same
// layout, so the two switches must change together.
std::vector<std::uint8_t> EncodeRequest(const Request& r)
{
    Writer w;
    w.U8(static_cast<std::uint8_t>(r.op));
    switch (r.op) {
    case Op::GetClassObject:
    case Op::DescribeInterface: w.Guid(r.guid); break;
    case Op::Release: w.U64(r.id); break;
    case Op::LockServer:
        w.U64(r.id);
        w.U8(r.lock ? 1 : 0);
        break;
    case Op::QueryInterface:
    case Op::CreateInstance:
    case Op::GetTypeInfoCount:
        w.U64(r.id);
        w.Guid(r.guid);
        break;
    case Op::GetIDsOfNames:
        w.U64(r.id);
        w.Guid(r.guid);
        // List lengths take one byte, so the caller has to keep them within 255; the decoder
        // applies its own, named limits.
        w.U8(static_cast<std::uint8_t>(r.names.size()));
        for (const auto& n : r.names)
            w.Text(n);
        break;
    case Op::Invoke:
        w.U64(r.id);
        w.Guid(r.guid);
        w.I32(r.dispid);
        w.U16(r.flags);
        w.U8(static_cast<std::uint8_t>(r.args.size()));
        for (const auto& a : r.args)
            w.Val(a);
        w.U8(static_cast<std::uint8_t>(r.named.size()));
        for (std::int32_t n : r.named)
            w.I32(n);
        w.U8(r.wantResult ? 1 : 0);
        break;
    }
    return w.Take();
}

// A false return can leave out partly filled, so its contents count only on success.
bool DecodeRequest(const std::uint8_t* data, std::size_t size, Request& out)
{
    out = Request{};
    Reader r(data, size);
    const std::uint8_t op = r.U8();
    if (!r.Ok() || !KnownOp(op))
        return false;
    out.op = static_cast<Op>(op);
    switch (out.op) {
    case Op::GetClassObject:
    case Op::DescribeInterface: out.guid = r.Guid(); break;
    case Op::Release: out.id = r.U64(); break;
    case Op::LockServer: {
        out.id = r.U64();
        const std::uint8_t lock = r.U8();
        // Flag bytes must be exactly 0 or 1. A read that failed gives 0 and passes here, but AtEnd
        // catches it below.
        if (lock > 1)
            return false;
        out.lock = lock == 1;
        break;
    }
    case Op::QueryInterface:
    case Op::CreateInstance:
    case Op::GetTypeInfoCount:
        out.id = r.U64();
        out.guid = r.Guid();
        break;
    case Op::GetIDsOfNames: {
        out.id = r.U64();
        out.guid = r.Guid();
        const std::size_t n = r.U8();
        // The 4 is a name's length prefix, the least that an empty name takes.
        if (!r.Count(n, kMaxNames, 4))
            return false;
        out.names.resize(n);
        for (auto& name : out.names)
            if (!r.Text(r.U32(), name))
                return false;
        break;
    }
    case Op::Invoke: {
        out.id = r.U64();
        out.guid = r.Guid();
        out.dispid = r.I32();
        out.flags = r.U16();
        const std::size_t argc = r.U8();
        // The 2 is the type code, which is all that a VT_EMPTY argument sends.
        if (!r.Count(argc, kMaxArgs, 2))
            return false;
        out.args.resize(argc);
        for (auto& a : out.args)
            if (!r.Val(a))
                return false;
        const std::size_t named = r.U8();
        // Named arguments are part of the argument list, so there can be no more of them than
        // argc.
        if (!r.Count(named, argc, 4))
            return false;
        out.named.resize(named);
        for (auto& n : out.named)
            n = r.I32();
        const std::uint8_t want = r.U8();
        if (want > 1)
            return false;
        out.wantResult = want == 1;
        break;
    }
    }
    // Fails for an earlier short read and also for leftover bytes, so a message must match its
    // layout exactly.
    return r.AtEnd();
}

std::vector<std::uint8_t> EncodeReply(Op op, const Reply& r)
{
    Writer w;
    // The result code comes first for every operation. The remaining fields follow even when it
    // reports a failure, and DecodeReply expects them.
    w.I32(r.hr);
    switch (op) {
    case Op::GetClassObject:
    case Op::CreateInstance: w.U64(r.id); break;
    case Op::GetTypeInfoCount: w.U32(r.count); break;
    case Op::GetIDsOfNames:
        w.U8(static_cast<std::uint8_t>(r.ids.size()));
        for (std::int32_t id : r.ids)
            w.I32(id);
        break;
    case Op::Invoke:
        w.Val(r.result);
        w.U8(static_cast<std::uint8_t>(r.refs.size()));
        for (const auto& v : r.refs)
            w.Val(v);
        break;
    case Op::DescribeInterface:
        w.U16(static_cast<std::uint16_t>(r.methods.size()));
        for (const auto& m : r.methods) {
            w.U16(static_cast<std::uint16_t>(m.slot));
            w.I32(m.dispid);
            w.U16(m.invokeKind);
            w.U8(static_cast<std::uint8_t>(m.params.size()));
            for (const auto& p : m.params) {
                w.U16(p.vt);
                w.U8(p.indirection);
                w.U16(p.flags);
            }
        }
        break;
    default: break;
    }
    return w.Take();
}

// A reply does not name its operation, so op must be the one from the request; another value would
// read the bytes under the wrong layout.
bool DecodeReply(Op op, const std::uint8_t* data, std::size_t size, Reply& out)
{
    out = Reply{};
    Reader r(data, size);
    out.hr = r.I32();
    switch (op) {
    case Op::GetClassObject:
    case Op::CreateInstance: out.id = r.U64(); break;
    case Op::GetTypeInfoCount: out.count = r.U32(); break;
    case Op::GetIDsOfNames: {
        const std::size_t n = r.U8();
        if (!r.Count(n, kMaxNames, 4))
            return false;
        out.ids.resize(n);
        for (auto& id : out.ids)
            id = r.I32();
        break;
    }
    case Op::Invoke: {
        // The result must be a plain value, while each entry in refs must be by reference, because
        // those carry values back into by-reference arguments.
        if (!r.Val(out.result) || (out.result.vt & VT_BYREF) != 0)
            return false;
        const std::size_t n = r.U8();
        if (!r.Count(n, kMaxArgs, 2))
            return false;
        out.refs.resize(n);
        for (auto& v : out.refs)
            if (!r.Val(v) || (v.vt & VT_BYREF) == 0)
                return false;
        break;
    }
    case Op::DescribeInterface: {
        const std::size_t n = r.U16();
        // The 9 is the fixed part of a method: slot 2, dispid 4, invoke kind 2 and parameter count
        // 1.
        if (!r.Count(n, kMaxMethods, 9))
            return false;
        out.methods.resize(n);
        for (auto& m : out.methods) {
            m.slot = static_cast<std::int16_t>(r.U16());
            m.dispid = r.I32();
            m.invokeKind = r.U16();
            const std::size_t params = r.U8();
            // A parameter takes 5 bytes: type 2, indirection 1 and flags 2. Slots 0 to 6 belong to
            // IUnknown and IDispatch, so a described method starts at 7. The slot was read as
            // signed, so 0xFFFF becomes -1 and is refused.
            if (!r.Count(params, kMaxArgs, 5) || m.slot < 7)
                return false;
            m.params.resize(params);
            for (auto& p : m.params) {
                p.vt = r.U16();
                p.indirection = r.U8();
                p.flags = r.U16();
            }
        }
        break;
    }
    case Op::QueryInterface:
    case Op::LockServer: break;
    case Op::Release: return false; // never answered
    }
    return r.AtEnd();
}

// Copies the VARIANT's value, following a reference, so out does not depend on v afterwards. It
// returns false for types the wire does not carry and for null references.
bool FromVariant(const VARIANT& v, Value& out)
{
    out = Value{};
    out.vt = v.vt;
    switch (v.vt) {
    case VT_EMPTY: return true;
    case VT_I4: out.i4 = v.lVal; return true;
    case VT_BYREF | VT_I4:
        if (v.plVal == nullptr)
            return false;
        out.i4 = *v.plVal;
        return true;
    case VT_BSTR:
    case VT_BYREF | VT_BSTR: {
        BSTR s = v.vt == VT_BSTR ? v.bstrVal : (v.pbstrVal != nullptr ? *v.pbstrVal : nullptr);
        if (v.vt != VT_BSTR && v.pbstrVal == nullptr)
            return false;
        // A null BSTR is recorded as such, while a string is copied by its stored length, so
        // embedded nulls survive.
        if (s == nullptr)
            out.nullString = true;
        else
            out.text.assign(s, SysStringLen(s));
        return true;
    }
    default: return false;
    }
}

// The caller must free the result. Null can mean either a null string or a failed allocation, so
// check nullString to tell them apart.
BSTR ToBstr(const Value& v)
{
    if (v.nullString)
        return nullptr;
    return SysAllocStringLen(v.text.data(), static_cast<UINT>(v.text.size()));
}

HRESULT ToVariant(const Value& v, VARIANT& out)
{
    // This resets out without releasing it, so out must not own anything on entry. By-reference
    // types are refused below, since there is no variable here for them to point at.
    VariantInit(&out);
    switch (v.vt) {
    case VT_EMPTY: return S_OK;
    case VT_I4:
        out.vt = VT_I4;
        out.lVal = v.i4;
        return S_OK;
    case VT_BSTR: {
        BSTR s = ToBstr(v);
        if (s == nullptr && !v.nullString)
            return E_OUTOFMEMORY;
        out.vt = VT_BSTR;
        out.bstrVal = s;
        return S_OK;
    }
    default: return DISP_E_BADVARTYPE;
    }
}

// A steady clock does not jump when the system time is changed. Deadlines passed to ReadFrame have
// to be computed from this same clock.
std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

HRESULT WriteFrame(int fd, const std::vector<std::uint8_t>& payload)
{
    // Refused before a byte is sent, so the stream stays at a frame boundary.
    if (payload.size() > kMaxFrame)
        return E_INVALIDARG;
    std::vector<std::uint8_t> frame(4 + payload.size());
    const auto n = static_cast<std::uint32_t>(payload.size());
    // The header is the payload length, lowest byte first: 300 is sent as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        frame[i] = static_cast<std::uint8_t>(n >> (8 * i));
    if (!payload.empty())
        std::memcpy(frame.data() + 4, payload.data(), payload.size());
    std::size_t done = 0;
    while (done < frame.size()) {
        // send may accept just part of the buffer, so the loop resumes at done. MSG_NOSIGNAL turns
        // a closed peer into an error return instead of a SIGPIPE that could end the process.
        const ssize_t w = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return RPC_E_DISCONNECTED;
        done += static_cast<std::size_t>(w);
    }
    return S_OK;
}

namespace {

// Blocks until n bytes have arrived. The deadline is an absolute time, so data trickling in does
// not extend it, and a negative one means no limit. Bytes taken before a failure are not put back,
// so the stream cannot be resumed at a frame boundary.
HRESULT ReadExactly(int fd, std::uint8_t* p, std::size_t n, std::int64_t deadlineMs, int watchFd, void (*pump)())
{
    std::size_t done = 0;
    while (done < n) {
        int wait = -1;
        if (deadlineMs >= 0) {
            const std::int64_t left = deadlineMs - NowMs();
            if (left <= 0)
                return RPC_E_TIMEOUT;
            // The cap keeps the value within an int; a longer wait just goes round the loop again.
            wait = static_cast<int>(left > 60000 ? 60000 : left);
        }
        // With a pump the wait is cut into short slices, so the callback keeps running while no
        // data arrives, even without a deadline.
        if (pump != nullptr && (wait < 0 || wait > kPumpSliceMs))
            wait = kPumpSliceMs;
        pollfd pfd[2] = {{fd, POLLIN, 0}, {watchFd, POLLIN, 0}};
        const int ready = poll(pfd, watchFd >= 0 ? 2 : 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return RPC_E_DISCONNECTED;
        if (ready == 0) {
            if (pump != nullptr)
                pump();
            continue; // the deadline is checked above
        }
        // The watched descriptor counts only when fd has nothing to report, so data the peer sent
        // before it ended is still read.
        if (pfd[0].revents == 0 && watchFd >= 0 && pfd[1].revents != 0)
            return RPC_E_DISCONNECTED; // the peer has ended
        const ssize_t got = recv(fd, p + done, n - done, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero means that the other side closed the connection, which is an error here because
        // bytes are still owed.
        if (got <= 0)
            return RPC_E_DISCONNECTED;
        done += static_cast<std::size_t>(got);
    }
    return S_OK;
}

} // namespace

HRESULT ReadFrame(int fd, std::vector<std::uint8_t>& payload, std::int64_t deadlineMs, int watchFd, void (*pump)())
{
    std::uint8_t head[4];
    // The header and the payload share one deadline, so it limits the whole frame.
    HRESULT hr = ReadExactly(fd, head, 4, deadlineMs, watchFd, pump);
    if (FAILED(hr))
        return hr;
    // The top byte is widened before the shift because it would be an int otherwise, and 0x80 or
    // more shifted by 24 does not fit in one.
    const std::uint32_t n = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<std::uint32_t>(head[3]) << 24);
    // Checked before the resize, so the peer's length cannot demand more memory than kMaxFrame.
    if (n > kMaxFrame)
        return RPC_E_DISCONNECTED;
    payload.resize(n);
    return n == 0 ? S_OK : ReadExactly(fd, payload.data(), n, deadlineMs, watchFd, pump);
}

} // namespace com::wire
