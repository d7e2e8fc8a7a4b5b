/*
 * Writes and reads files of nested objects, each a header followed by its payload, behind a
 * four-byte magic. The writer only appends, then goes back to fill in sizes and counts, so Begin
 * and End calls must pair up innermost first; the first file error it meets decides whether the
 * finished file replaces the target. The reader walks headers inside a current scope: m_cursor
 * rests on an object's header while m_pos moves through its payload. Entering a list narrows the
 * scope to its items and stacks the outer one until the list is exited.
 */
#include "ContainerFile.h"

#include <unistd.h>

#include <cstring>

#include "win/endian.h"
#include "win/files.h"
#include "win/lasterror.h"
#include "win/strings.h"
#include "win/threads.h"

namespace engine {

namespace {

constexpr std::uint8_t kMagic[4] = {0x55, 0x42, 0x52, 0x46};

HRESULT LastError()
{
    const DWORD e = GetLastError();
    // HRESULT_FROM_WIN32(0) would be S_OK, so a failure without an error code becomes E_FAIL. Call
    // this right after the failed call, before another one can replace the code.
    return e == 0 ? E_FAIL : HRESULT_FROM_WIN32(e);
}

// Stands for data that ends too early, at the end of the file or of an enclosing object.
const HRESULT kEof = HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);

// Shifting puts the low byte first whatever the host's byte order: 0x0102 is stored as 02 01 and
// six zeros.
void PutLE64(std::uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutLE32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

// Writes exactly 16 bytes to out. A Data1 of 0x3CD5023F comes out as 3F 02 D5 3C, while Data4 is
// copied unchanged.
void StoreGuid(std::uint8_t* out, REFGUID g)
{
    PutLE32(out, g.Data1);
    out[4] = static_cast<std::uint8_t>(g.Data2);
    out[5] = static_cast<std::uint8_t>(g.Data2 >> 8);
    out[6] = static_cast<std::uint8_t>(g.Data3);
    out[7] = static_cast<std::uint8_t>(g.Data3 >> 8);
    std::memcpy(out + 8, g.Data4, 8);
}

// The inverse of StoreGuid; in must have 16 readable bytes.
GUID LoadGuid(const std::uint8_t* in)
{
    GUID g{};
    g.Data1 = win::ReadLE32(in);
    g.Data2 = win::ReadLE16(in + 4);
    g.Data3 = win::ReadLE16(in + 6);
    std::memcpy(g.Data4, in + 8, 8);
    return g;
}

// ---------------------------------------------------------------------------------------------
// Writer. The session file a writer replaces is written beside it under a temporary name and
// renamed over it when the writer is released, so a failed save leaves the old session intact.

CUBRFWriter::~CUBRFWriter() { Finish(); }

// Commits or discards the temporary file. It runs from the destructor and at the start of Create,
// and does nothing when no file is open.
void CUBRFWriter::Finish()
{
    if (!m_file)
        return;
    // Objects still open are an abandoned save: the file is incomplete and must not replace
    // the session it was meant to supersede.
    if (SUCCEEDED(m_firstFailure) && !m_open.empty())
        m_firstFailure = E_ABORT;
    // Flushing comes before the rename, so an error that shows up only here still keeps the old
    // target.
    if (SUCCEEDED(m_firstFailure) && !FlushFileBuffers(m_file))
        m_firstFailure = LastError();
    ::CloseHandle(m_file);
    m_file = nullptr;
    if (SUCCEEDED(m_firstFailure) && MoveFileExW(m_temp.c_str(), m_target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return;
    // Reached after any recorded failure, and also when the rename itself fails.
    DeleteFileW(m_temp.c_str());
}

// Keeps the first error for Finish and returns the current one. Later successful writes don't
// clear it, so one failed write is enough to discard the file.
HRESULT CUBRFWriter::Fail(HRESULT hr)
{
    if (SUCCEEDED(m_firstFailure))
        m_firstFailure = hr;
    return hr;
}

STDMETHODIMP CUBRFWriter::Create(BSTR bstrFilePath)
{
    if (!bstrFilePath || !*bstrFilePath)
        return E_INVALIDARG;
    // The previous file is settled first, because Finish still needs its names, open objects and
    // first failure, which are reset below.
    Finish();
    m_target = bstrFilePath;
    m_open.clear();
    m_openIsList.clear();
    m_counts.clear();
    m_count = 0;
    m_end = 0;
    m_firstFailure = S_OK;
    // A name of our own beside the target, created exclusively so nothing planted is followed.
    for (unsigned attempt = 0; attempt < 100 && !m_file; ++attempt) {
        // For target "a.dat" in process 12 the first name tried is "a.dat.~12-0", then
        // "a.dat.~12-1".
        m_temp = m_target + win::Utf8ToUtf16(".~" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
        HANDLE h = CreateFileW(m_temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        // CREATE_NEW fails if the name is taken, which leads to the next attempt; any other error
        // ends the search at once.
        if (h != INVALID_HANDLE_VALUE)
            m_file = h;
        else if (GetLastError() != ERROR_FILE_EXISTS)
            return LastError();
    }
    if (!m_file)
        return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    return Append(kMagic, sizeof kMagic);
}

// Writes at any offset, either to extend the file or to patch a field already written.
HRESULT CUBRFWriter::WriteAt(std::uint64_t offset, const void* data, std::size_t n)
{
    if (!m_file)
        return E_FAIL;
    LARGE_INTEGER li{};
    li.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(m_file, li, nullptr, FILE_BEGIN))
        return Fail(LastError());
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        // WriteFile counts in a DWORD, so long buffers go out in pieces of at most 2^30 bytes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(m_file, p, chunk, &written, nullptr))
            return Fail(LastError());
        // A success that wrote nothing would keep this loop running forever.
        if (written == 0)
            return Fail(HRESULT_FROM_WIN32(ERROR_WRITE_FAULT));
        p += written;
        n -= written;
        offset += written;
    }
    // A patch must not pull the end back: with m_end at 100, writing 8 bytes at offset 20 ends at
    // 28 and m_end stays 100.
    m_end = std::max(m_end, offset);
    return S_OK;
}

HRESULT CUBRFWriter::Append(const void* data, std::size_t n) { return WriteAt(m_end, data, n); }

STDMETHODIMP CUBRFWriter::BeginSingleObject(GUID guidObjectType)
{
    // The type fills the first 16 bytes; the 8 size bytes stay zero until the object ends.
    std::uint8_t header[kObjectHeaderSize] = {};
    StoreGuid(header, guidObjectType);
    const HRESULT hr = Append(header, sizeof header);
    if (FAILED(hr))
        return hr;
    // Remembers where the payload starts. The first object's header lies at offset 4, so its
    // payload starts at 28 and its size field at 20.
    m_open.push_back(m_end);
    m_openIsList.push_back(false);
    return S_OK;
}

STDMETHODIMP CUBRFWriter::Write(BYTE* caData, LONG nByteCount)
{
    if (nByteCount < 0)
        return E_INVALIDARG;
    // An empty write may pass a null pointer and only reports whether a file is open.
    if (nByteCount == 0)
        return m_file ? S_OK : E_FAIL;
    if (!caData)
        return E_POINTER;
    // The bytes go to the end of the file and so count toward every object still open.
    return Append(caData, static_cast<std::size_t>(nByteCount));
}

STDMETHODIMP CUBRFWriter::EndSingleObject()
{
    // Ending a list as a single object would leave its count unwritten and the counts unbalanced.
    if (m_open.empty() || m_openIsList.back())
        return E_FAIL;
    const std::uint64_t start = m_open.back();
    m_open.pop_back();
    m_openIsList.pop_back();
    std::uint8_t size[8];
    // The size covers everything since the header, nested objects included. With the payload at 28
    // and m_end at 38, 10 is written at offset 20.
    PutLE64(size, m_end - start);
    const HRESULT hr = WriteAt(start - 8, size, sizeof size);
    if (FAILED(hr))
        return hr;
    // m_count belongs to the innermost open list.
    ++m_count;
    return S_OK;
}

STDMETHODIMP CUBRFWriter::BeginObjectList(GUID guidListType)
{
    HRESULT hr = BeginSingleObject(kListObjectType);
    if (FAILED(hr))
        return hr;
    // A list begins as an ordinary object; this flag is what makes EndSingleObject refuse it.
    m_openIsList.back() = true;
    // The outer list's count is set aside while the inner one counts from zero.
    m_counts.push_back(m_count);
    m_count = 0;
    // Holds the 16-byte list type and a 4-byte count that stays zero until EndObjectList.
    std::uint8_t head[kListHeaderSize] = {};
    StoreGuid(head, guidListType);
    return Append(head, sizeof head);
}

STDMETHODIMP CUBRFWriter::EndObjectList()
{
    // A single object ended as a list would get a count written into its payload.
    if (m_open.empty() || !m_openIsList.back() || m_counts.empty())
        return E_FAIL;
    const std::uint64_t start = m_open.back();
    m_open.pop_back();
    m_openIsList.pop_back();
    std::uint8_t size[8], count[4];
    // The list head is part of the payload, so an empty list has size 20 and count 0.
    PutLE64(size, m_end - start);
    PutLE32(count, m_count);
    HRESULT hr = WriteAt(start - 8, size, sizeof size);
    if (SUCCEEDED(hr))
        hr = WriteAt(start + 16, count, sizeof count);
    // The finished list is itself one item of whatever encloses it: an outer count of 2 becomes 3.
    // This happens even if a patch failed, to keep m_counts in step with m_open.
    m_count = m_counts.back() + 1;
    m_counts.pop_back();
    return hr;
}

STDMETHODIMP CUBRFWriter::WriteObject(GUID guidType, BYTE* caData, LONG nByteCount)
{
    // Arguments are checked before the header is written, so a bad call leaves no object open.
    if (nByteCount < 0)
        return E_INVALIDARG;
    if (nByteCount > 0 && !caData)
        return E_POINTER;
    HRESULT hr = BeginSingleObject(guidType);
    if (SUCCEEDED(hr))
        hr = Write(caData, nByteCount);
    if (SUCCEEDED(hr))
        hr = EndSingleObject();
    return hr;
}

// ---------------------------------------------------------------------------------------------
// Reader. Every size read from the file is checked against the bytes left in the enclosing
// object before the cursor moves, so a damaged size can neither wrap nor leave the scope.

CUBRFReader::~CUBRFReader()
{
    // The global function has to be named explicitly, since this class has a CloseHandle of its
    // own.
    if (m_file)
        ::CloseHandle(m_file);
}

HRESULT CUBRFReader::ReadAt(std::uint64_t offset, void* data, std::size_t n)
{
    if (!m_file)
        return E_FAIL;
    // Subtracting after the first test avoids offset + n, which could overflow.
    if (offset > m_fileSize || n > m_fileSize - offset)
        return kEof;
    LARGE_INTEGER li{};
    li.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(m_file, li, nullptr, FILE_BEGIN))
        return LastError();
    auto* p = static_cast<std::uint8_t*>(data);
    std::size_t left = n;
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(m_file, p, chunk, &got, nullptr))
            return LastError();
        // The file gave fewer bytes than its size at Open promised.
        if (got == 0)
            return kEof;
        p += got;
        left -= got;
    }
    // Only a complete read moves m_pos, so after a failure the position is still the old one.
    m_pos = offset + n;
    return S_OK;
}

STDMETHODIMP CUBRFReader::Open(BSTR bstrFilePath)
{
    if (!bstrFilePath || !*bstrFilePath)
        return E_INVALIDARG;
    // The old file is closed first, so a failed Open leaves the reader with no file.
    if (m_file) {
        ::CloseHandle(m_file);
        m_file = nullptr;
    }
    HANDLE h = CreateFileW(bstrFilePath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return LastError();
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) {
        const HRESULT hr = LastError();
        ::CloseHandle(h);
        return hr;
    }
    m_file = h;
    m_fileSize = static_cast<std::uint64_t>(size.QuadPart);
    m_saved.clear();
    std::uint8_t magic[4];
    // ReadAt needs m_file and m_fileSize, which is why both are set before the magic is checked. A
    // file shorter than 4 bytes fails here.
    HRESULT hr = ReadAt(0, magic, sizeof magic);
    if (SUCCEEDED(hr) && std::memcmp(magic, kMagic, 4) != 0)
        hr = E_FAIL;
    if (FAILED(hr)) {
        ::CloseHandle(m_file);
        m_file = nullptr;
        return hr;
    }
    // The top scope starts behind the magic: a 100-byte file gives start 4, size 96 and limit 100.
    // m_pos is already 4 from the read above.
    m_scope = Scope{4, m_fileSize - 4, m_fileSize, m_fileSize};
    m_cursor = 4;
    return S_OK;
}

HRESULT CUBRFReader::ReadHeader(std::uint64_t at, GUID* type, std::uint64_t* size)
{
    // The first test keeps the unsigned subtraction from wrapping. With a limit of 100 and a
    // header at 28, the payload may be at most 48 bytes, 100 - 28 - 24.
    if (at > m_scope.limit || m_scope.limit - at < kObjectHeaderSize)
        return kEof;
    std::uint8_t header[kObjectHeaderSize];
    const HRESULT hr = ReadAt(at, header, sizeof header);
    if (FAILED(hr))
        return hr;
    *type = LoadGuid(header);
    *size = win::ReadLE64(header + 16);
    // The payload must end inside the enclosing object.
    if (*size > m_scope.limit - at - kObjectHeaderSize)
        return kEof;
    return S_OK;
}

// On success m_cursor rests on the header found. Only an unreadable or damaged header, or a
// missing file, is a failure; running out of objects is NotFound with S_OK.
HRESULT CUBRFReader::Find(REFGUID type, bool findFirst, Search* result, std::uint64_t* size)
{
    if (!m_file)
        return E_FAIL;
    // Otherwise the search begins with the object at the cursor itself, so one that was entered
    // but not exited is found again.
    if (findFirst)
        m_cursor = m_scope.start;
    m_pos = m_cursor;
    // Nothing at all left in the enclosing object: an empty scope, not a damaged one.
    if (m_cursor >= m_scope.limit) {
        *result = Search::NotFound;
        return S_OK;
    }
    while (true) {
        GUID t;
        std::uint64_t s = 0;
        const HRESULT hr = ReadHeader(m_cursor, &t, &s);
        if (FAILED(hr))
            return hr;
        if (t == type) {
            *size = s;
            *result = Search::Found;
            return S_OK;
        }
        m_cursor += kObjectHeaderSize + s; // cannot wrap: s was checked against the limit
        m_pos = m_cursor;
        if (m_cursor + kObjectHeaderSize >= m_scope.End() || m_cursor >= m_scope.limit) {
            *result = Search::NotFound;
            return S_OK;
        }
    }
}

STDMETHODIMP CUBRFReader::EnterSingleObject(GUID guidObjectType, VARIANT_BOOL vbFindFirst, ULONGLONG* pnObjectSize,
                                            VARIANT_BOOL* pvbFound)
{
    if (!pnObjectSize || !pvbFound)
        return E_POINTER;
    if (!m_file)
        return E_FAIL;
    Search result;
    std::uint64_t size = 0;
    // Damage met while searching is reported as S_FALSE with both outputs untouched; ReadObject
    // turns it into an error.
    if (FAILED(Find(guidObjectType, vbFindFirst != VARIANT_FALSE, &result, &size)))
        return S_FALSE;
    if (result == Search::Found) {
        *pnObjectSize = size;
        *pvbFound = VARIANT_TRUE;
        // m_cursor stays on the header, which ExitSingleObject needs, while Read begins at the
        // payload.
        m_pos = m_cursor + kObjectHeaderSize;
    } else {
        *pvbFound = VARIANT_FALSE;
        // A miss rewinds to the start of the scope, so the next search covers all of it again. The
        // return value is still S_OK; pvbFound tells the difference.
        m_cursor = m_pos = m_scope.start;
    }
    return S_OK;
}

STDMETHODIMP CUBRFReader::Read(BYTE* caData, LONG nByteCount)
{
    if (nByteCount < 0)
        return E_INVALIDARG;
    if (nByteCount == 0)
        return m_file ? S_OK : E_FAIL;
    if (!caData)
        return E_POINTER;
    // The range is checked against the end of the file, so callers must keep to the size
    // EnterSingleObject gave them.
    return ReadAt(m_pos, caData, static_cast<std::size_t>(nByteCount));
}

STDMETHODIMP CUBRFReader::ExitSingleObject()
{
    GUID type;
    std::uint64_t size = 0;
    // The size is read again from the header at m_cursor, so the step to the next object is right
    // however much of the payload was read.
    const HRESULT hr = ReadHeader(m_cursor, &type, &size);
    if (FAILED(hr))
        return hr;
    m_cursor += kObjectHeaderSize + size;
    m_pos = m_cursor;
    return S_OK;
}

STDMETHODIMP CUBRFReader::ReadObject(GUID guidType, VARIANT_BOOL vbFindFirst, BYTE* caData, LONG nByteCount)
{
    if (nByteCount < 0)
        return E_INVALIDARG;
    ULONGLONG size = 0;
    VARIANT_BOOL found = VARIANT_FALSE;
    HRESULT hr = EnterSingleObject(guidType, vbFindFirst, &size, &found);
    if (FAILED(hr))
        return hr;
    if (hr == S_FALSE)
        return kEof; // the search met a damaged or truncated object
    // The size must match exactly: a 12-byte object asked for as 16 fails. The cursor then stays
    // on that object.
    if (!found || size != static_cast<ULONGLONG>(nByteCount))
        return E_FAIL;
    hr = Read(caData, nByteCount);
    if (FAILED(hr))
        return hr;
    return ExitSingleObject();
}

STDMETHODIMP CUBRFReader::EnterObjectList(GUID guidListType, VARIANT_BOOL vbFindFirst, ULONG* pnObjectCount)
{
    if (pnObjectCount)
        *pnObjectCount = 0;
    // The one return that pushes no scope, so it must not be paired with ExitObjectList.
    if (!m_file)
        return E_FAIL;
    bool findFirst = vbFindFirst != VARIANT_FALSE;
    bool sawList = false;
    while (true) {
        Search result = Search::NotFound;
        std::uint64_t size = 0;
        if (FAILED(Find(kListObjectType, findFirst, &result, &size)))
            result = Search::NotFound;
        // Later passes must go on from the cursor, or the first list would be found again without
        // end.
        findFirst = false;
        if (result == Search::NotFound)
            break;
        sawList = true;
        const std::uint64_t listStart = m_cursor;
        std::uint8_t head[kListHeaderSize];
        const HRESULT hr = size < kListHeaderSize ? kEof : ReadAt(listStart + kObjectHeaderSize, head, sizeof head);
        if (FAILED(hr)) {
            // A damaged list still leaves a scope for the caller's ExitObjectList.
            PushUnchanged();
            return hr;
        }
        if (LoadGuid(head) == guidListType) {
            if (pnObjectCount)
                *pnObjectCount = win::ReadLE32(head + 16);
            Scope saved = m_scope;
            // ExitObjectList continues right behind the list, even if its items were not all read.
            saved.resume = listStart + kObjectHeaderSize + size;
            m_saved.push_back(saved);
            const std::uint64_t items = listStart + kObjectHeaderSize + kListHeaderSize;
            // Here size includes the 20-byte list head but start lies behind it, so End() is 20
            // past limit and limit is the real bound. A list at 28 with size 120 has items from
            // 72, limit 172 and End() 192.
            m_scope = Scope{items, size, listStart + kObjectHeaderSize + size, 0};
            m_cursor = m_pos = items;
            return S_OK;
        }
        // A list of another type is stepped over whole; lists nested in it are not searched.
        m_cursor = listStart + kObjectHeaderSize + size;
        m_pos = m_cursor;
        if (!(m_cursor + kObjectHeaderSize < m_scope.End() && m_cursor < m_scope.limit))
            break;
    }
    // Not found: the scope is still pushed, so every EnterObjectList has its ExitObjectList.
    PushUnchanged();
    // With no list met at all, the answer is S_OK with a zero count and the cursor rewound. If
    // only lists of other types were met, it is S_FALSE.
    if (!sawList) {
        m_cursor = m_pos = m_scope.start;
        return S_OK;
    }
    return S_FALSE;
}

void CUBRFReader::PushUnchanged()
{
    Scope saved = m_scope;
    // Inside a list End() passes the limit, hence the smaller of the two: 172 rather than 192 for
    // a scope from 72 with size 120.
    saved.resume = std::min(m_scope.End(), m_scope.limit);
    m_saved.push_back(saved);
}

STDMETHODIMP CUBRFReader::ExitObjectList()
{
    // There were more exits than entries.
    if (m_saved.empty())
        return E_FAIL;
    const Scope saved = m_saved.back();
    m_saved.pop_back();
    m_scope = saved;
    // Items left unread are skipped, and the next search without find-first starts here.
    m_cursor = m_pos = saved.resume;
    return S_OK;
}

STDMETHODIMP CUBRFReader::CreateHandle(ULONGLONG* pnHandle)
{
    if (pnHandle)
        *pnHandle = 0;
    return E_FAIL;
}

STDMETHODIMP CUBRFReader::ReadData(ULONGLONG, ULONGLONG, BYTE*, ULONG)
{
    std::lock_guard<std::mutex> guard(m_fileLock);
    return E_INVALIDARG; // no handle is ever issued, so none is known
}

STDMETHODIMP CUBRFReader::CloseHandle(ULONGLONG) { return E_INVALIDARG; }

STDMETHODIMP CUBRFReader::GetByteCount(ULONGLONG, ULONGLONG* pnByteCount)
{
    // Zeroed before failing, so the caller isn't left with a stale length.
    if (pnByteCount)
        *pnByteCount = 0;
    return E_INVALIDARG;
}

} // namespace engine
