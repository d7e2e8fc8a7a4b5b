// CUBRFWriter and CUBRFReader: the GUID-tagged container files ("UBRF") that hold multitrack
// sessions. An object is a 16-byte type GUID, a 64-bit little-endian payload size and the
// payload; a list is an object of kListObjectType whose payload starts with the list type and a
// 32-bit item count.
//
// Thread: one thread per writer or reader; the file itself is guarded by its lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ComSupport.h"

namespace engine {

// {3CD5023F-E5D9-4576-901F-9211E77F7273}
inline constexpr GUID kListObjectType = {0x3CD5023F, 0xE5D9, 0x4576, {0x90, 0x1F, 0x92, 0x11, 0xE7, 0x7F, 0x72, 0x73}};
inline constexpr std::uint64_t kObjectHeaderSize = 24;
inline constexpr std::uint64_t kListHeaderSize = 20;

// GUIDs in their in-memory byte order: three little-endian fields, then eight bytes as they are.
void StoreGuid(std::uint8_t* out, REFGUID g);
GUID LoadGuid(const std::uint8_t* in);

class CUBRFWriter : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                    public IDispatchImpl<IUBRFWriter>,
                    public IProvideClassInfo2Impl<&CLSID_CUBRFWriter, nullptr> {
public:
    CUBRFWriter() = default;
    ~CUBRFWriter();
    DECLARE_AGGREGATABLE(CUBRFWriter)
    BEGIN_COM_MAP(CUBRFWriter)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IUBRFWriter)
    COM_INTERFACE_ENTRY(IUBRFWriter)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    STDMETHODIMP Create(BSTR bstrFilePath) override;
    STDMETHODIMP BeginSingleObject(GUID guidObjectType) override;
    STDMETHODIMP EndSingleObject() override;
    STDMETHODIMP BeginObjectList(GUID guidListType) override;
    STDMETHODIMP EndObjectList() override;
    STDMETHODIMP Write(BYTE* caData, LONG nByteCount) override;
    STDMETHODIMP WriteObject(GUID guidType, BYTE* caData, LONG nByteCount) override;

private:
    [[nodiscard]] HRESULT WriteAt(std::uint64_t offset, const void* data, std::size_t n);
    [[nodiscard]] HRESULT Append(const void* data, std::size_t n);
    HRESULT Fail(HRESULT hr);
    void Finish();

    HANDLE m_file = nullptr;
    std::u16string m_target, m_temp;
    std::uint64_t m_end = 0;
    std::vector<std::uint64_t> m_open;
    std::vector<bool> m_openIsList; // beside m_open: which open object is a list
    std::vector<std::uint32_t> m_counts;
    std::uint32_t m_count = 0;
    HRESULT m_firstFailure = S_OK;
};

class CUBRFReader : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                    public IDispatchImpl<IUBRFReader>,
                    public IDispatchImpl<IRawDataReader>,
                    public IProvideClassInfo2Impl<&CLSID_CUBRFReader, nullptr> {
public:
    CUBRFReader() = default;
    ~CUBRFReader();
    DECLARE_AGGREGATABLE(CUBRFReader)
    BEGIN_COM_MAP(CUBRFReader)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IUBRFReader)
    COM_INTERFACE_ENTRY(IUBRFReader)
    COM_INTERFACE_ENTRY(IRawDataReader)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    STDMETHODIMP Open(BSTR bstrFilePath) override;
    STDMETHODIMP EnterSingleObject(GUID guidObjectType, VARIANT_BOOL vbFindFirst, ULONGLONG* pnObjectSize,
                                   VARIANT_BOOL* pvbFound) override;
    STDMETHODIMP ExitSingleObject() override;
    STDMETHODIMP EnterObjectList(GUID guidListType, VARIANT_BOOL vbFindFirst, ULONG* pnObjectCount) override;
    STDMETHODIMP ExitObjectList() override;
    STDMETHODIMP Read(BYTE* caData, LONG nByteCount) override;
    STDMETHODIMP ReadObject(GUID guidType, VARIANT_BOOL vbFindFirst, BYTE* caData, LONG nByteCount) override;

    // IRawDataReader: the engine issues no handles into container files.
    STDMETHODIMP CreateHandle(ULONGLONG* pnHandle) override;
    STDMETHODIMP ReadData(ULONGLONG nHandle, ULONGLONG nByteOffset, BYTE* caData, ULONG nByteCount) override;
    STDMETHODIMP CloseHandle(ULONGLONG nHandle) override;
    STDMETHODIMP GetByteCount(ULONGLONG nHandle, ULONGLONG* pnByteCount) override;

private:
    // start and size are the search region; limit is the end of the object that encloses it
    // (the file's end at the top), which no object inside may pass.
    struct Scope {
        std::uint64_t start = 0, size = 0, limit = 0, resume = 0;
        std::uint64_t End() const { return start + size; }
    };
    enum class Search { Found, NotFound };
    [[nodiscard]] HRESULT ReadAt(std::uint64_t offset, void* data, std::size_t n);
    [[nodiscard]] HRESULT ReadHeader(std::uint64_t at, GUID* type, std::uint64_t* size);
    [[nodiscard]] HRESULT Find(REFGUID type, bool findFirst, Search* result, std::uint64_t* size);
    // Saves the current scope to resume at its end, which never lies past the enclosing object.
    void PushUnchanged();

    HANDLE m_file = nullptr;
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_pos = 0; // the file position the navigation leaves between calls
    std::uint64_t m_cursor = 0;
    Scope m_scope;
    std::vector<Scope> m_saved;
    std::mutex m_fileLock;
};

} // namespace engine
