// TReaderShell: the handle and format half of IAudioReader, written once for the engine's
// readers. A reader derives from TReaderShell<Reader, Handle> in place of IAudioReader and
// supplies ReadAudio and GetSampleCount. Optional hooks, found on Reader by name (the shell is
// its friend):
//   HRESULT OpenHandle(Handle&)             a failure issues no handle
//   HRESULT SeekHandle(Handle&, LONGLONG)   default: Handle::position takes the position
//   HRESULT CloseHandle(Handle&)            a failure leaves the handle open
//   HRESULT ReaderFormat(LONG*, SHORT*)     default: the format given to SetReaderFormat
// With Handle = void every handle reads the same (silence): OpenDevice gives 1, and Seek and
// CloseDevice accept any handle.
//
// Thread: any thread. The format is atomic; handles live in the lock-guarded id table, and one
// handle is read by one thread at a time (its state is not guarded beyond that).
#pragma once

#include <atomic>
#include <memory>
#include <type_traits>

#include "ComSupport.h"
#include "HandleTable.h"

namespace engine {

template <class Reader, class Handle> class TReaderShell : public IDispatchImpl<IAudioReader> {
public:
    STDMETHODIMP GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels) override
    {
        if (!pnSamplesPerSec || !pnChannels)
            return E_POINTER;
        return Self().ReaderFormat(pnSamplesPerSec, pnChannels);
    }

    STDMETHODIMP OpenDevice(ULONGLONG* pnHandle) override
    {
        if (!pnHandle)
            return E_POINTER;
        if constexpr (std::is_void_v<Handle>) {
            *pnHandle = 1;
        } else {
            auto h = std::make_shared<Handle>();
            const HRESULT hr = Self().OpenHandle(*h);
            if (FAILED(hr))
                return hr;
            *pnHandle = m_handles.Add(std::move(h));
        }
        return S_OK;
    }

    STDMETHODIMP Seek(ULONGLONG nHandle, LONGLONG nPosition) override
    {
        if constexpr (std::is_void_v<Handle>) {
            return S_OK;
        } else {
            const auto h = FindHandle(nHandle);
            return h ? Self().SeekHandle(*h, nPosition) : E_INVALIDARG;
        }
    }

    STDMETHODIMP CloseDevice(ULONGLONG nHandle) override
    {
        if constexpr (std::is_void_v<Handle>) {
            return S_OK;
        } else {
            const auto h = FindHandle(nHandle);
            if (!h)
                return E_INVALIDARG;
            const HRESULT hr = Self().CloseHandle(*h);
            if (FAILED(hr))
                return hr;
            (void)m_handles.Remove(nHandle); // found above; a racing close of it changes nothing
            return S_OK;
        }
    }

protected:
    using HandleRef = std::shared_ptr<std::conditional_t<std::is_void_v<Handle>, int, Handle>>;

    // The handle's state, held for the call even if another thread closes the handle meanwhile.
    HandleRef FindHandle(ULONGLONG nHandle) const
    {
        HandleRef h;
        (void)m_handles.Get(nHandle, &h); // an unknown handle leaves h empty
        return h;
    }

    void SetReaderFormat(LONG rate, SHORT channels)
    {
        m_rate = rate;
        m_channels = channels;
    }

    // The default hooks; a reader's own of the same name hides them.
    template <class H> HRESULT OpenHandle(H&) { return S_OK; }
    template <class H> HRESULT SeekHandle(H& h, LONGLONG nPosition)
    {
        h.position = nPosition;
        return S_OK;
    }
    template <class H> HRESULT CloseHandle(H&) { return S_OK; }
    HRESULT ReaderFormat(LONG* rate, SHORT* channels)
    {
        *rate = m_rate;
        *channels = m_channels;
        return S_OK;
    }

    std::atomic<LONG> m_rate{0};
    std::atomic<SHORT> m_channels{0};

private:
    Reader& Self() { return *static_cast<Reader*>(this); }

    THandleTable<HandleRef> m_handles;
};

} // namespace engine
