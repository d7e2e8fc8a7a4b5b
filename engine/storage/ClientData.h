// CAbstractDataImpl: the store of client data blocks (opaque byte blocks tagged by a GUID) that
// timelines, tracks, buses and clip sources carry through IAbstractData, and their transfer
// to and from container files.
//
// Thread: any thread; every call takes the store's lock.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "ComSupport.h"

namespace engine {

// Counts the changes of the multitrack model (client data, clip lists, track lists, live
// objects) in this process, so that a reader compiles what it needs again only after one. The
// meter block, which the track reader itself writes on every block, is not a change.
std::uint64_t ModelGeneration() noexcept;
void NoteModelChange() noexcept;

class CAbstractDataImpl : public IAbstractData {
public:
    // Under the store's lock for the whole call. GetData copies at most the block's size and
    // zero-fills the rest of the caller's count; SetData with no data makes a zeroed block.
    STDMETHODIMP SetData(GUID guidType, BYTE* caData, LONG nByteCount) override;
    STDMETHODIMP GetData(GUID guidType, BYTE* caData, LONG nByteCount) override;
    STDMETHODIMP GetDataSize(GUID guidType, LONG* pnByteCount) override;
    STDMETHODIMP StoreData(GUID guidType, IUBRFWriter* pUBRFWriter) override;
    STDMETHODIMP LoadData(GUID guidType, IUBRFReader* pUBRFReader) override;

    // Copies every block, in order, into another store with SetData; the first failure is
    // returned.
    [[nodiscard]] HRESULT CopyBlocksTo(IAbstractData* destination);
    void DeleteAllBlocks();

protected:
    CAbstractDataImpl() = default;
    ~CAbstractDataImpl() = default;

private:
    struct Block {
        GUID type;
        std::vector<std::uint8_t> data;
    };
    Block* FindFirst(REFGUID type);

    std::recursive_mutex m_lock;
    std::list<Block> m_blocks;
};

// The timeline's bus object: a parent and client data; its audio methods do nothing.
class CAudioBus : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                  public IDispatchImpl<IAudioBus>,
                  public IDispatchImpl<IAudioReader>,
                  public CAbstractDataImpl,
                  public IProvideClassInfo2Impl<&CLSID_CAudioBus, nullptr> {
public:
    CAudioBus() = default;
    DECLARE_AGGREGATABLE(CAudioBus)
    BEGIN_COM_MAP(CAudioBus)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioBus)
    COM_INTERFACE_ENTRY(IAudioBus)
    COM_INTERFACE_ENTRY_IID(IID_ITimelineBus, IAudioBus)
    COM_INTERFACE_ENTRY(IAudioReader)
    COM_INTERFACE_ENTRY(IAbstractData)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    STDMETHODIMP SetParent(IUnknown* pParent) override;
    STDMETHODIMP GetParent(IUnknown** ppParent) override;
    STDMETHODIMP WriteAudio(SAFEARRAY*) override { return S_OK; }
    STDMETHODIMP AddTransform(IUnknown*) override { return S_OK; }
    STDMETHODIMP ReadAudio(ULONGLONG, SAFEARRAY*) override { return S_OK; }
    STDMETHODIMP Seek(ULONGLONG, LONGLONG) override { return S_OK; }
    STDMETHODIMP GetFormat(LONG*, SHORT*) override { return S_OK; }
    STDMETHODIMP GetSampleCount(LONGLONG*) override { return S_OK; }
    STDMETHODIMP OpenDevice(ULONGLONG*) override { return S_OK; }
    STDMETHODIMP CloseDevice(ULONGLONG) override { return S_OK; }

private:
    CComPtr<IUnknown> m_parent;
};

} // namespace engine
