/*
 * Takes in audio blocks, converts and transforms them, appends them to temporary files and hands
 * out readers over what was stored. A writer sets its format, opens the device, writes blocks and
 * closes it; CreateLastReader then turns the last stretch into a reader that reads its bytes back
 * through this same object. The store keeps the files, handles and formats, while this class adds
 * the resampler, the transform chain and the COM surface. Whether blocks are resampled is settled
 * in OpenDevice and holds until the next opening.
 */
#include "AudioPool.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "AudioPoolReader.h"
#include "Zezevezovi5.h"
#include "shared/Registry.h"
#include "win/files.h"
#include "win/strings.h"

namespace engine {

std::string CAudioPool::TemporaryFolder()
{
    WCHAR temp[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small, so
    // both ends of the range are tested before the text is used; otherwise the folder is /tmp.
    std::string system = n > 0 && n <= MAX_PATH ? win::Utf16ToUtf8(temp) : std::string("/tmp");
    // The name is formed as folder + separator + name, so a trailing separator would double.
    while (system.size() > 1 && system.back() == '/')
        system.pop_back();
    CRegistry key;
    key.Open(HKEY_CURRENT_USER, u"Software\\Vornwerk\\Common\\Directories", true);
    const CString chosen = key.ReadString(u"Temporary", u"");
    if (chosen.GetLength() == 0)
        return system;
    // The setting may name a folder that has since been removed, or a plain file; either falls
    // back to the system folder.
    const DWORD attributes = GetFileAttributesW(chosen.GetString());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return system;
    return chosen.ToUtf8();
}

CAudioPool::CAudioPool()
{
    // The process id goes into the upper half, so two processes started within the same second
    // still get different seeds as long as the low 16 bits of their ids differ.
    const auto seed = static_cast<std::uint32_t>(std::time(nullptr)) ^ (static_cast<std::uint32_t>(::getpid()) << 16);
    (void)m_store.Create(TemporaryFolder(), seed); // kept as CreationResult and answered by every call
}

CAudioPool::~CAudioPool() = default;

STDMETHODIMP CAudioPool::Lock()
{
    m_store.Lock();
    return S_OK;
}

STDMETHODIMP CAudioPool::Unlock()
{
    m_store.Unlock();
    return S_OK;
}

STDMETHODIMP CAudioPool::GetFileHandles(LONGLONG* pnHandleAudio, LONGLONG* pnHandlePeak)
{
    if (!pnHandleAudio || !pnHandlePeak)
        return E_POINTER;
    *pnHandleAudio = static_cast<LONGLONG>(reinterpret_cast<LONG_PTR>(m_store.AudioFile()));
    *pnHandlePeak = static_cast<LONGLONG>(reinterpret_cast<LONG_PTR>(m_store.PeakFile()));
    return S_OK;
}

STDMETHODIMP CAudioPool::GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    if (!pnSamplesPerSec || !pnChannels)
        return E_POINTER;
    // This is the base format that stretches are converted to, not the input format given to
    // SetFormat.
    m_store.GetBaseFormat(pnSamplesPerSec, pnChannels);
    return S_OK;
}

// Takes charge of both handles: the reader has them once its Create succeeds, and on an earlier
// failure they are closed here. Callers must not close them after this call.
HRESULT CAudioPool::MakeReader(std::uint64_t audioHandle, std::uint64_t peakHandle, std::int32_t rate,
                               std::int16_t channels, std::int16_t bits, IAudioReader** ppAudioReader)
{
    CComPtr<IAudioPoolReader> reader;
    HRESULT hr = CreateEngineObject(CLSID_CAudioPoolReader, &reader);
    if (SUCCEEDED(hr))
        hr = reader->Create(static_cast<IRawDataReader*>(this), audioHandle, peakHandle, rate, channels, bits);
    if (FAILED(hr)) {
        // The reader did not take the handles over; the reader's failure is the one to answer.
        (void)m_store.CloseHandle(audioHandle);
        (void)m_store.CloseHandle(peakHandle);
        return hr;
    }
    // The query gives the caller its own reference; the local pointer drops the creating one on
    // return.
    return reader->QueryInterface(IID_IAudioReader, reinterpret_cast<void**>(ppAudioReader));
}

STDMETHODIMP CAudioPool::CreateLastReader(IAudioReader** ppAudioReader)
{
    if (!ppAudioReader)
        return E_POINTER;
    *ppAudioReader = nullptr;
    PoolStretch s;
    HRESULT hr = m_store.PopLastStretch(&s);
    // Compares with S_OK rather than using FAILED, so that a success code such as S_FALSE also
    // ends here, with the output null and no handles made.
    if (hr != S_OK)
        return hr;
    // A stretch whose writes failed (a full disk) still holds the frames that reached the disk:
    // they are handed out. The failure was answered to the writes and to CloseDevice, and so
    // reaches the task that wrote them.
    // The reader reads the stretch in the format it was stored in, even when the pool's
    // width or base format has changed since.
    const auto audio = m_store.AddHandle(PoolFile::Audio, s.audioOffset, s.audioLength);
    // Each handle spans only this stretch's bytes in its file, so the reader's offsets count from
    // the start of the stretch.
    const auto peak = m_store.AddHandle(PoolFile::Peak, s.peakOffset, s.peakLength);
    return MakeReader(audio, peak, s.sampleRate, s.channels, s.bitsPerSample, ppAudioReader);
}

STDMETHODIMP CAudioPool::SetBitDepth(SHORT nBitsPerSample, SHORT nDitheringMode)
{
    m_store.SetBitDepth(nBitsPerSample, nDitheringMode);
    return S_OK;
}

STDMETHODIMP CAudioPool::ResetBaseFormat(LONG nSamplesPerSec, SHORT nChannels)
{
    m_store.ResetBaseFormat(nSamplesPerSec, nChannels);
    return S_OK;
}

STDMETHODIMP CAudioPool::AddTransform(IUnknown* punkTransform)
{
    if (!punkTransform)
        return E_POINTER;
    // Any object is accepted; whether it is an IAudioTransform is asked in ThroughChain, which
    // passes over those that are not. Transforms run in the order they were added.
    std::lock_guard<std::mutex> guard(m_chainLock);
    m_transforms.emplace_back(punkTransform);
    return S_OK;
}

STDMETHODIMP CAudioPool::RecoverFromTempFiles(BSTR bstrAudioFile, BSTR bstrPeakFile, IAudioReader** ppAudioReader)
{
    if (!bstrAudioFile || !bstrPeakFile || !ppAudioReader)
        return E_POINTER;
    RecoveredStretch r;
    const HRESULT hr = m_store.Recover(win::Utf16ToUtf8(bstrAudioFile), win::Utf16ToUtf8(bstrPeakFile), &r);
    if (hr != S_OK)
        return hr;
    return MakeReader(r.audioHandle, r.peakHandle, r.sampleRate, r.channels, r.bitsPerSample, ppAudioReader);
}

STDMETHODIMP CAudioPool::CreateHandle(ULONGLONG* pnHandle)
{
    if (pnHandle)
        *pnHandle = 0;
    // Outside callers cannot make handles: the pool creates them itself when it builds a reader in
    // CreateLastReader or RecoverFromTempFiles.
    return E_FAIL;
}

STDMETHODIMP CAudioPool::ReadData(ULONGLONG nHandle, ULONGLONG nByteOffset, BYTE* caData, ULONG nByteCount)
{
    return m_store.ReadData(nHandle, nByteOffset, caData, nByteCount);
}

STDMETHODIMP CAudioPool::CloseHandle(ULONGLONG nHandle) { return m_store.CloseHandle(nHandle); }

STDMETHODIMP CAudioPool::GetByteCount(ULONGLONG nHandle, ULONGLONG* pnByteCount)
{
    return m_store.GetByteCount(nHandle, pnByteCount);
}

SAFEARRAY* CAudioPool::ThroughChain(SAFEARRAY* block, SAFEARRAY** owned)
{
    *owned = nullptr;
    SAFEARRAY* current = block;
    // The resampler's output is a block of our own, so it is recorded in *owned at once. Without
    // conversion *owned stays null and the first transform works on the caller's block itself.
    if (m_converting) {
        m_resampler.PutInput(block);
        current = m_resampler.GetOutput();
        *owned = current;
    }
    std::vector<CComPtr<IUnknown>> chain;
    {
        // The list is copied so that the lock is not held while transforms run: one of them may
        // take long or call AddTransform, which would deadlock on this mutex. The copied pointers
        // also keep the transforms alive meanwhile.
        std::lock_guard<std::mutex> guard(m_chainLock);
        chain = m_transforms;
    }
    for (const auto& unknown : chain) {
        auto transform = CComQIPtr<IAudioTransform>(unknown);
        if (!transform || !current)
            continue;
        // A transform works in place (no output) or hands back a new block; its result is not
        // a verdict on the audio.
        SAFEARRAY* out = nullptr;
        transform->Transform(current, &out);
        // Getting the same block back counts as working in place; treating it as new would destroy
        // the block still in use. With a resampled block A and a transform that returns B, A is
        // destroyed and B becomes the owned one; the caller's block is never destroyed here.
        if (out && out != current) {
            if (*owned)
                SafeArrayDestroy(*owned);
            current = out;
            *owned = out;
        }
    }
    return current;
}

STDMETHODIMP CAudioPool::WriteAudio(SAFEARRAY* psaAudioData)
{
    {
        // A bad block is refused before it reaches the resampler or a transform. The inner scope
        // ends this view before the chain touches the array.
        com::AudioBlockView check(psaAudioData);
        if (FAILED(check.Status()))
            return check.Status();
    }
    SAFEARRAY* owned = nullptr;
    SAFEARRAY* result = ThroughChain(psaAudioData, &owned);
    HRESULT hr = S_OK;
    {
        // This scope matters as well: the view must be gone before the block is destroyed below,
        // since SafeArrayDestroy refuses an array that is still locked.
        com::AudioBlockView data(result);
        if (SUCCEEDED(data.Status())) {
            hr = m_store.Write(data.Data(), data.Count());
        } else if (result) {
            // Only a block that exists but cannot be viewed is an error. When the chain yields no
            // block at all, nothing is written and the answer is S_OK.
            hr = data.Status();
        }
    }
    if (owned)
        SafeArrayDestroy(owned);
    return hr;
}

STDMETHODIMP CAudioPool::OpenDevice()
{
    std::int32_t baseRate, inRate;
    std::int16_t baseCh, inCh;
    m_store.GetBaseFormat(&baseRate, &baseCh);
    m_store.GetInputFormat(&inRate, &inCh);
    // A difference in either rate or channels turns conversion on: input at 48000 Hz mono with a
    // base of 44100 Hz stereo sets the resampler up from 48000 to 44100 and from 1 channel to 2.
    m_converting = !(baseRate == inRate && baseCh == inCh);
    if (m_converting)
        m_resampler.Init(inRate, baseRate, inCh, baseCh);
    return m_store.OpenStretch();
}

STDMETHODIMP CAudioPool::CloseDevice() { return m_store.CloseStretch(); }

STDMETHODIMP CAudioPool::SetFormat(LONG nSamplesPerSec, SHORT nChannels)
{
    // Call this before OpenDevice, which compares the input format with the base format; a change
    // made while a stretch is open does not alter the conversion already chosen.
    m_store.SetInputFormat(nSamplesPerSec, nChannels);
    return S_OK;
}

STDMETHODIMP CAudioPool::QueryIsReady(LONG* pbReady)
{
    if (!pbReady)
        return E_POINTER;
    *pbReady = m_store.IsReady() ? 1 : 0;
    return S_OK;
}

} // namespace engine
