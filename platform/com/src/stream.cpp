// The memory stream. Clones share the bytes and keep their own seek position.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "com/stream.h"

namespace {

// Holds the bytes that a stream and its clones work on. Each MemoryStream keeps a shared_ptr to
// one of these, so the bytes live until the last stream using them is gone. The lock covers the
// bytes and also the seek position of every stream attached to them.
struct SharedBytes {
    std::mutex lock;
    std::vector<BYTE> bytes;
};

// Larger streams than this are refused: sizes travel as 32-bit counts in many places.
constexpr ULONGLONG kMaxSize = static_cast<ULONGLONG>(std::numeric_limits<std::ptrdiff_t>::max());

class MemoryStream final : public IStream {
public:
    // The reference count starts at 1, so whoever creates the object owns that first reference and
    // must not add another for it.
    explicit MemoryStream(std::shared_ptr<SharedBytes> data, ULONGLONG pos = 0) : data_(std::move(data)), pos_(pos) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The decremented value is kept in a local because refs_ can't be read once the object has
        // deleted itself.
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead != nullptr)
            *pcbRead = 0;
        if (pv == nullptr)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> lock(data_->lock);
        const ULONGLONG size = data_->bytes.size();
        // Testing the position first keeps size - pos_ from wrapping when a seek or a shrink left
        // the position past the end. With 10 bytes, position 7 and cb 8, n is 3; at position 12 it
        // is 0.
        const ULONG n = pos_ >= size ? 0 : static_cast<ULONG>(std::min<ULONGLONG>(cb, size - pos_));
        if (n > 0)
            std::memcpy(pv, data_->bytes.data() + pos_, n);
        pos_ += n;
        if (pcbRead != nullptr)
            *pcbRead = n;
        // A short or empty read still succeeds, so callers detect the end of the data from the
        // count.
        return S_OK;
    }

    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten != nullptr)
            *pcbWritten = 0;
        if (pv == nullptr)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> lock(data_->lock);
        // Comparing against kMaxSize - cb avoids computing pos_ + cb before it is known to fit.
        if (pos_ > kMaxSize - cb)
            return STG_E_MEDIUMFULL;
        const ULONGLONG end = pos_ + cb;
        try {
            // Writing past the end grows the vector, and resize zero-fills any gap. With 4 bytes
            // and position 6, writing 2 bytes gives 8, with bytes 4 and 5 zero.
            if (end > data_->bytes.size())
                data_->bytes.resize(end);
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        if (cb > 0)
            std::memcpy(data_->bytes.data() + pos_, pv, cb);
        pos_ = end;
        if (pcbWritten != nullptr)
            *pcbWritten = cb;
        return S_OK;
    }

    // Moves this stream's position only; clones keep theirs. A target past the end is accepted and
    // changes no bytes. With 10 bytes, moving -3 from the end gives 7, while -1 from the start is
    // refused and leaves the position as it was.
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override
    {
        std::lock_guard<std::mutex> lock(data_->lock);
        long long base;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<long long>(pos_); break;
        case STREAM_SEEK_END: base = static_cast<long long>(data_->bytes.size()); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        long long target;
        if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0)
            return STG_E_INVALIDFUNCTION;
        pos_ = static_cast<ULONGLONG>(target);
        if (newPos != nullptr)
            newPos->QuadPart = pos_;
        return S_OK;
    }

    STDMETHODIMP SetSize(ULARGE_INTEGER size) override
    {
        if (size.QuadPart > kMaxSize)
            return STG_E_MEDIUMFULL;
        std::lock_guard<std::mutex> lock(data_->lock);
        try {
            // Growing adds zero bytes and shrinking drops the tail. Seek positions are left alone,
            // so one may now lie past the end, which Read treats as end of data.
            data_->bytes.resize(size.QuadPart);
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }

    // Copies in chunks through Read and the target's Write. The lock must not be held across the
    // loop: the target may be a clone on the same non-recursive mutex, and Read has released it by
    // the time Write runs.
    STDMETHODIMP CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten) override
    {
        if (pcbRead != nullptr)
            pcbRead->QuadPart = 0;
        if (pcbWritten != nullptr)
            pcbWritten->QuadPart = 0;
        if (target == nullptr)
            return STG_E_INVALIDPOINTER;
        ULONGLONG left = cb.QuadPart;
        ULONGLONG readTotal = 0, writtenTotal = 0;
        BYTE buf[16384];
        while (left > 0) {
            ULONG got = 0;
            HRESULT hr = Read(buf, static_cast<ULONG>(std::min<ULONGLONG>(left, sizeof buf)), &got);
            if (FAILED(hr))
                return hr;
            // Running out of source bytes before cb is reached ends the copy with success.
            if (got == 0)
                break;
            readTotal += got;
            ULONG put = 0;
            hr = target->Write(buf, got, &put);
            writtenTotal += put;
            // Totals are published on each pass, before the failure check, so a caller sees how
            // much was moved even when Write fails.
            if (pcbRead != nullptr)
                pcbRead->QuadPart = readTotal;
            if (pcbWritten != nullptr)
                pcbWritten->QuadPart = writtenTotal;
            if (FAILED(hr))
                return hr;
            left -= got;
        }
        return S_OK;
    }

    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    STDMETHODIMP Stat(STATSTG* st, DWORD) override
    {
        if (st == nullptr)
            return STG_E_INVALIDPOINTER;
        // Clearing the struct leaves the name pointer null, so the caller has no string to free.
        std::memset(st, 0, sizeof *st);
        st->type = STGTY_STREAM;
        std::lock_guard<std::mutex> lock(data_->lock);
        st->cbSize.QuadPart = data_->bytes.size();
        st->grfMode = STGM_READWRITE;
        return S_OK;
    }

    STDMETHODIMP Clone(IStream** ppstm) override
    {
        if (ppstm == nullptr)
            return STG_E_INVALIDPOINTER;
        ULONGLONG pos;
        {
            // The position is read under the lock, which is released before the allocation. The
            // clone starts at this position and moves independently afterwards.
            std::lock_guard<std::mutex> lock(data_->lock);
            pos = pos_;
        }
        *ppstm = new (std::nothrow) MemoryStream(data_, pos);
        return *ppstm != nullptr ? S_OK : E_OUTOFMEMORY;
    }

private:
    // Private, so that streams are destroyed through Release and can't be put on the stack.
    ~MemoryStream() = default;

    std::atomic<ULONG> refs_{1};
    std::shared_ptr<SharedBytes> data_;
    ULONGLONG pos_; // guarded by data_->lock
};

} // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL, LPSTREAM* ppstm)
{
    if (ppstm == nullptr)
        return E_INVALIDARG;
    *ppstm = nullptr;
    // Only a null handle is accepted; the new stream begins empty and allocates its own storage.
    if (hGlobal != nullptr)
        return E_INVALIDARG;
    try {
        *ppstm = new MemoryStream(std::make_shared<SharedBytes>());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
