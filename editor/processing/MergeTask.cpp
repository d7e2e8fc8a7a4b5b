/*
 * Run pulls the clipboard block by block on the worker, converts it to the document's rate when
 * the two differ, and passes each block to Combine, which maps the channels, blends in the
 * document's own samples where the mode needs them, and writes the result through the pool's
 * writer. The document is not changed until OnComplete, which takes the stretch just written from
 * the pool and splices it in as one change. The constructor leaves an interface it cannot get null
 * for Run to report. The progress counters are atomics because Run writes them on another thread.
 */
#include "MergeTask.h"

#include <algorithm>
#include <vector>

#include "EditResources.h"
#include "EditTasks.h"
#include "afx/afxwin.h"
#include "com/com.h"
#include "shared/AudioResampler.h"

namespace {

template <class T> CComPtr<T> Query(IUnknown* from, REFIID iid)
{
    CComPtr<T> out;
    if (from && SUCCEEDED(from->QueryInterface(iid, reinterpret_cast<void**>(&out))))
        return out;
    return CComPtr<T>();
}

} // namespace

CMergeTask::CMergeTask(const CSection& section, IEditedAudio* audio, IAudioPool* pool, LONG rate, SHORT channels,
                       IEditedAudio* clipboard, DWORD clipboardMask, DWORD destinationMask, int mode,
                       bool wholeClipboard, float clipboardGain, float contentGain)
    : m_pAudio(audio),
      m_pPool(pool),
      m_nMode(mode),
      m_dwDestMask(destinationMask),
      m_dwSourceMask(clipboardMask),
      m_nDocRate(rate),
      m_nDocChannels(channels),
      m_section(section),
      m_fSourceGain(mode == kMix ? clipboardGain : 1.0f),
      m_fDocGain(mode == kMix ? contentGain : 1.0f),
      m_bWhole(mode == kMix && wholeClipboard)
{
    processing::EnsureEditResources();
    m_pSource = Query<IAudioReader>(clipboard, IID_IAudioReader);
    if (m_pSource)
        m_pSource->GetSampleCount(&m_nSourceLength);
    m_pWriter = Query<IAudioWriter>(pool, IID_IAudioWriter);
    // A plain paste leaves this reader null, and Combine takes the null as its sign to start from
    // silence.
    if (mode == kMix || mode == kOverwrite)
        m_pDocReader = Query<IAudioReader>(audio, IID_IAudioReader);
    m_nDocCursor.store(section.m_nBegin);
}

CMergeTask::~CMergeTask()
{
    // The reader and the writer go before the audio and the pool they were queried from; the
    // default order of destruction would release the pool first.
    m_pDocReader.Release();
    m_pSource.Release();
    m_pWriter.Release();
    m_pPool.Release();
    m_pAudio.Release();
}

float CMergeTask::GetProgress()
{
    // The total starts at 1, so progress reads 0 until Run sets it; a total of 0 means nothing to
    // bring in and counts as done.
    const std::int64_t total = m_nTotal.load();
    return total > 0 ? static_cast<float>(static_cast<double>(m_nSourceCursor.load()) / static_cast<double>(total))
                     : 1.0f;
}

CString CMergeTask::GetName()
{
    return AfxLoadString(m_nMode == kMix         ? IDS_TASK_MIX_PASTE
                         : m_nMode == kOverwrite ? IDS_TASK_OVERWRITE_PASTE
                                                 : IDS_TASK_PASTE);
}

// Matches by rank: the k-th selected destination channel takes the k-th selected source channel.
// With destination mask 0b101, channel 2 has rank 2 and takes channel 1 of source mask 0b11.
int CMergeTask::SourceChannelFor(int d, DWORD destination, DWORD source, int sourceChannels)
{
    int k = 0;
    for (int i = 0; i <= d && i < 32; ++i)
        k += (destination >> i) & 1u;
    int count = 0, last = -1;
    for (int s = 0; s < sourceChannels && s < 32; ++s) {
        if ((source >> s) & 1u) {
            ++count;
            last = s;
            if (count == k)
                return s;
        }
    }
    // With fewer selected source channels than destinations the last one feeds the rest, so a mono
    // clipboard reaches both sides of a stereo selection; with none selected, channel 0 is used.
    return last >= 0 ? last : 0;
}

// Turns one block of source frames into the same number of document frames and writes them. Calls
// must come in order, because the document reader is positioned once, in Run, and read onward from
// there.
HRESULT CMergeTask::Combine(const float* source, std::int64_t frames, ULONGLONG docHandle, IAudioWriter* writer)
{
    if (frames <= 0)
        return S_OK;
    const int dch = m_nDocChannels, sch = m_nSourceChannels;
    CAudioBlockBuffer block;
    if (!block.Resize(static_cast<ULONG>(frames * dch)))
        return E_OUTOFMEMORY;
    float* d = block.Data();
    if (m_pDocReader) {
        HRESULT hr = m_pDocReader->ReadAudio(docHandle, block.Get());
        if (FAILED(hr))
            return hr;
        m_nDocCursor.store(m_nDocCursor.load() + frames);
    } else {
        std::fill(d, d + frames * dch, 0.0f);
    }
    std::vector<int> from(static_cast<size_t>(dch), -1);
    // The masks have 32 bits, so the shift stops there; a channel left at -1 is not touched by the
    // loop below.
    for (int c = 0; c < dch && c < 32; ++c)
        if ((m_dwDestMask >> c) & 1u)
            from[static_cast<size_t>(c)] = SourceChannelFor(c, m_dwDestMask, m_dwSourceMask, sch);
    for (std::int64_t f = 0; f < frames; ++f) {
        for (int c = 0; c < dch; ++c) {
            const int s = from[static_cast<size_t>(c)];
            if (s < 0)
                continue; // unselected: silence for a paste, the content otherwise
            const float x = source[f * sch + s];
            float& y = d[f * dch + c];
            // The mix is a weighted sum: with gains of 0.5 and 1, a clipboard sample of 0.4 over
            // content of 0.2 gives 0.4.
            y = m_nMode == kMix ? x * m_fSourceGain + y * m_fDocGain : x;
        }
    }
    return writer->WriteAudio(block.Get());
}

int CMergeTask::Run()
{
    if (!m_pSource || !m_pWriter || !m_pAudio || ((m_nMode == kMix || m_nMode == kOverwrite) && !m_pDocReader)) {
        Fail(E_NOINTERFACE);
        return 0;
    }
    HRESULT hr = m_pWriter->SetFormat(m_nDocRate, m_nDocChannels);
    if (SUCCEEDED(hr))
        hr = m_pSource->GetFormat(&m_nSourceRate, &m_nSourceChannels);
    if (SUCCEEDED(hr) && (m_nSourceRate <= 0 || m_nSourceChannels <= 0 || m_nSourceChannels > 8 || m_nDocRate <= 0 ||
                          m_nDocChannels <= 0 || m_nDocChannels > 32))
        hr = E_INVALIDARG;
    if (SUCCEEDED(hr))
        hr = m_pWriter->OpenDevice();
    if (FAILED(hr)) {
        Fail(hr);
        return 0;
    }
    ULONGLONG source = 0, doc = 0;
    bool sourceOpen = false, docOpen = false;
    // From here on a failure falls through to the end instead of returning, so that whatever was
    // opened is closed again.
    hr = m_pSource->OpenDevice(&source);
    sourceOpen = SUCCEEDED(hr);
    if (SUCCEEDED(hr) && m_pDocReader) {
        hr = m_pDocReader->OpenDevice(&doc);
        docOpen = SUCCEEDED(hr);
        if (SUCCEEDED(hr))
            hr = m_pDocReader->Seek(doc, m_section.m_nBegin);
    }
    m_nDocCursor.store(m_section.m_nBegin);
    m_nSourceCursor.store(0);
    std::int64_t total = m_nSourceLength;
    // Limits the source to what fills the selection, counted in source frames: 96000 selected
    // frames at 48000 Hz take at most 88200 frames of a 44100 Hz clipboard. A plain paste and a
    // whole mix use the full clipboard.
    if (m_nMode == kOverwrite || (m_nMode == kMix && !m_bWhole))
        total = std::min<std::int64_t>(m_nSourceLength, m_section.GetLength() * m_nSourceRate / m_nDocRate);
    total = std::max<std::int64_t>(total, 0);
    m_nTotal.store(total);
    const bool resample = m_nSourceRate != m_nDocRate;
    // Resampling keeps the clipboard's channel count, so the converted size is divided by that
    // count to get frames; Combine maps the channels afterwards.
    CAudioResampler resampler;
    if (resample)
        resampler.Init(m_nSourceRate, m_nDocRate, m_nSourceChannels, m_nSourceChannels);
    const int sch = m_nSourceChannels;
    CAudioBlockBuffer block;
    std::vector<float> converted;
    std::int64_t cursor = 0;
    while (SUCCEEDED(hr) && !IsCancelled() && cursor < total) {
        const std::int64_t count = std::min<std::int64_t>(kTaskBlockFrames, total - cursor);
        if (!block.Resize(static_cast<ULONG>(count * sch))) {
            hr = E_OUTOFMEMORY;
            break;
        }
        hr = m_pSource->ReadAudio(source, block.Get());
        if (FAILED(hr))
            break;
        cursor += count;
        m_nSourceCursor.store(cursor);
        if (resample) {
            resampler.PutInput(block.Data(), block.Count());
            resampler.GetOutput(converted);
            hr = Combine(converted.data(), static_cast<std::int64_t>(converted.size()) / sch, doc, m_pWriter);
        } else {
            hr = Combine(block.Data(), count, doc, m_pWriter);
        }
    }
    // The resampler's window keeps the last 75 frames until zeros follow them.
    if (SUCCEEDED(hr) && resample && !IsCancelled()) {
        resampler.Flush(converted);
        hr = Combine(converted.data(), static_cast<std::int64_t>(converted.size()) / sch, doc, m_pWriter);
    }
    if (FAILED(hr))
        Fail(hr);
    if (docOpen)
        m_pDocReader->CloseDevice(doc);
    if (sourceOpen)
        m_pSource->CloseDevice(source);
    // The writer is closed after a failure or a cancel too, so S_OK here is not enough by itself;
    // RunCounts also checks the cancel flag and the result.
    m_bWroteStretch = m_pWriter->CloseDevice() == S_OK;
    return 0;
}

void CMergeTask::OnComplete()
{
    if (!RunCounts() || !m_pAudio || !m_pPool)
        return;
    CComBSTR name(GetName());
    HRESULT hr = m_pAudio->InitChange(VARIANT_TRUE, name);
    name.Empty();
    if (FAILED(hr))
        return;
    CComPtr<IAudioReader> reader;
    if (m_pPool->CreateLastReader(&reader) == S_OK && reader) {
        LONGLONG n = 0;
        reader->GetSampleCount(&n);
        if (m_nMode == kMix || m_nMode == kOverwrite) {
            // The same length replaces what is deleted: the markers stay where they are.
            std::vector<CComPtr<IBaseAnchor>> markers = processing::CopyMarkers(m_pAudio);
            // Deletes as many frames as were written, not the selection's length, since a whole
            // mix can be longer or shorter than the selection.
            m_pAudio->Delete(m_section.m_nBegin, m_section.m_nBegin + n);
            m_pAudio->InsertSegment(m_section.m_nBegin, reader, 0, n);
            processing::PutMarkersBack(m_pAudio, markers);
        } else {
            m_pAudio->InsertSegment(m_section.m_nBegin, reader, 0, n);
        }
        m_pAudio->CommitChange();
    } else {
        m_pAudio->RollbackChange();
    }
    reader.Release();
}
