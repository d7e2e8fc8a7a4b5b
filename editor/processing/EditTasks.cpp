/*
 * Streams a section of audio in blocks through an edit: reverse, mute, DC offset removal or
 * normalize. Each Run opens reader and writer with Open, reads interleaved float blocks with
 * ReadAt, changes the channels in the mask and writes whole blocks in order, unselected channels
 * included, so that the output can stand in for the section. Errors go to Fail and end the loop,
 * as a cancel does, and Close follows. m_nCursor carries the position that GetProgress turns into
 * a fraction. Mute also puts its result into the audio itself, in OnComplete.
 */
#include "EditTasks.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "EditResources.h"
#include "afx/afxwin.h"
#include "com/com.h"

namespace {

// Gives an empty pointer both for a null object and for a missing interface, so callers need only
// one test. The reference that QueryInterface adds goes straight into out.
template <class T> CComPtr<T> Query(IUnknown* from, REFIID iid)
{
    CComPtr<T> out;
    if (from && SUCCEEDED(from->QueryInterface(iid, reinterpret_cast<void**>(&out))))
        return out;
    return CComPtr<T>();
}

float Fraction(std::int64_t done, std::int64_t total)
{
    // An empty section counts as done, which avoids dividing by zero. The division is in double
    // because a float holds whole numbers exactly only up to 2^24, about 6 minutes of frames at
    // 44.1 kHz.
    return total > 0 ? static_cast<float>(static_cast<double>(done) / static_cast<double>(total)) : 1.0f;
}

} // namespace

namespace processing {

// Takes duplicates, not references, so that the saved markers are separate objects from those the
// edit and RemoveAllAnchors work on. A marker that cannot be read or duplicated is left out.
std::vector<CComPtr<IBaseAnchor>> CopyMarkers(IEditedAudio* audio)
{
    std::vector<CComPtr<IBaseAnchor>> out;
    CComPtr<IAnchorSupport> from = Query<IAnchorSupport>(audio, IID_IAnchorSupport);
    if (!from)
        return out;
    ULONGLONG h = 0;
    from->GetFirstAnchor(&h);
    while (h) {
        CComPtr<IBaseAnchor> a, copy;
        if (SUCCEEDED(from->GetAnchor(h, &a)) && a && SUCCEEDED(a->Duplicate(&copy)) && copy)
            out.push_back(std::move(copy));
        a.Release();
        // A failed step may leave h as it was, and the loop would then read the same marker
        // without end.
        if (FAILED(from->GetNextHandle(&h)))
            break;
    }
    from.Release();
    return out;
}

// Replaces whatever markers the edit left with the saved copies. The list is emptied even when
// audio has no anchor support, so it cannot be put back twice.
void PutMarkersBack(IEditedAudio* audio, std::vector<CComPtr<IBaseAnchor>>& markers)
{
    if (CComPtr<IAnchorSupport> to = Query<IAnchorSupport>(audio, IID_IAnchorSupport)) {
        to->RemoveAllAnchors();
        for (CComPtr<IBaseAnchor>& a : markers) {
            ULONGLONG h = 0;
            to->AddAnchor(a, &h);
        }
        to.Release();
    }
    for (CComPtr<IBaseAnchor>& a : markers)
        a.Release();
    markers.clear();
}

} // namespace processing

// ===== block buffer =====

CAudioBlockBuffer::~CAudioBlockBuffer() { Destroy(); }

void CAudioBlockBuffer::Destroy()
{
    if (m_pArray) {
        // SafeArrayDestroy refuses an array that is still locked, so the access taken in Resize is
        // given back first.
        SafeArrayUnaccessData(m_pArray);
        SafeArrayDestroy(m_pArray);
    }
    m_pArray = nullptr;
    m_pData = nullptr;
    m_nCount = 0;
}

// The array stays locked while it lives, so the data pointer holds until the size changes. An
// equal size keeps the array and its old contents. ReadAudio and WriteAudio get no frame count,
// only the array, so the tasks size it to the exact block; in a run this reallocates just for a
// shorter last block.
bool CAudioBlockBuffer::Resize(ULONG elements)
{
    if (m_pArray && elements == m_nCount)
        return true;
    Destroy();
    m_pArray = SafeArrayCreateVector(VT_R4, 0, elements);
    if (!m_pArray)
        return false;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(m_pArray, &data))) {
        SafeArrayDestroy(m_pArray);
        m_pArray = nullptr;
        return false;
    }
    m_pData = static_cast<float*>(data);
    m_nCount = elements;
    return true;
}

// ===== common frame =====

CSectionTask::CSectionTask(IUnknown* reader, IAudioWriter* writer, const CSection& section, DWORD mask)
    : m_pReader(Query<IAudioReader>(reader, IID_IAudioReader)),
      m_pWriter(writer),
      m_section(section),
      m_dwMask(mask)
{
    processing::EnsureEditResources();
    m_nCursor.store(section.m_nBegin);
}

CSectionTask::~CSectionTask()
{
    m_pWriter.Release();
    m_pReader.Release();
}

bool CSectionTask::GetChangedSection(CSection& section)
{
    if (!RunCounts())
        return false;
    section = m_section;
    return true;
}

// Bits above the channel count are ignored: stereo gives full = 3, so the masks 3 and 0xFFFFFFFF
// both select all. A shift by 32 would be undefined, hence the separate case.
bool CSectionTask::AllSelected() const
{
    const DWORD full = m_nChannels >= 32 ? 0xFFFFFFFFu : (1u << m_nChannels) - 1;
    return (m_dwMask & full) == full;
}

// A rate of zero or less means that the format is taken from the reader. More than 32 channels are
// refused because the mask has 32 bits. On false the error has gone to Fail and neither open flag
// is set, so Run returns without calling Close.
bool CSectionTask::Open(LONG rate, SHORT channels)
{
    if (!m_pReader || !m_pWriter) {
        Fail(E_POINTER);
        return false;
    }
    if (rate <= 0) {
        HRESULT hr = m_pReader->GetFormat(&rate, &channels);
        if (FAILED(hr)) {
            Fail(hr);
            return false;
        }
    }
    if (rate <= 0 || channels <= 0 || channels > 32) {
        Fail(E_UNEXPECTED);
        return false;
    }
    m_nRate = rate;
    m_nChannels = channels;
    HRESULT hr = m_pWriter->SetFormat(rate, channels);
    if (SUCCEEDED(hr))
        hr = m_pWriter->OpenDevice();
    if (FAILED(hr)) {
        Fail(hr);
        return false;
    }
    m_bWriterOpen = true;
    hr = m_pReader->OpenDevice(&m_hRead);
    if (FAILED(hr)) {
        Fail(hr);
        // The writer is already open here; Close shuts it and skips the reader, whose flag is not
        // set yet.
        Close();
        return false;
    }
    m_bReadOpen = true;
    return true;
}

void CSectionTask::Close()
{
    if (m_bReadOpen)
        m_pReader->CloseDevice(m_hRead);
    m_bReadOpen = false;
    // Only S_OK counts as a written stretch; another success code such as S_FALSE does not.
    if (m_bWriterOpen)
        m_bWroteStretch = m_pWriter->CloseDevice() == S_OK;
    m_bWriterOpen = false;
}

// Seeks before every read, so one handle can serve two positions in turn, as CReverseTask needs
// when only some channels are selected.
bool CSectionTask::ReadAt(CAudioBlockBuffer& block, LONGLONG position)
{
    HRESULT hr = m_pReader->Seek(m_hRead, position);
    if (SUCCEEDED(hr))
        hr = m_pReader->ReadAudio(m_hRead, block.Get());
    if (FAILED(hr)) {
        Fail(hr);
        return false;
    }
    return true;
}

bool CSectionTask::Write(CAudioBlockBuffer& block)
{
    HRESULT hr = m_pWriter->WriteAudio(block.Get());
    if (FAILED(hr)) {
        Fail(hr);
        return false;
    }
    return true;
}

// ===== reverse =====

CReverseTask::CReverseTask(IUnknown* reader, IAudioWriter* writer, const CSection& section, DWORD mask)
    : CSectionTask(reader, writer, section, mask)
{
    // The base put the cursor at the section's begin, which this task's GetProgress would report
    // as finished, since it counts down from the end.
    m_nCursor.store(section.m_nEnd);
}

float CReverseTask::GetProgress() { return Fraction(m_section.m_nEnd - m_nCursor.load(), m_section.GetLength()); }

CString CReverseTask::GetName() { return AfxLoadString(IDS_TASK_REVERSE); }

// Reads blocks from the end towards the begin, reverses each and writes it at once. For a section
// from 0 to 10 and blocks of 4 frames, it reads 6-9, 2-5 and 0-1, which land at 0, 4 and 8.
int CReverseTask::Run()
{
    const std::int64_t begin = m_section.m_nBegin, end = m_section.m_nEnd;
    m_nCursor.store(end);
    if (!Open())
        return 0;
    const int ch = m_nChannels;
    const bool partial = !AllSelected();
    CAudioBlockBuffer block, keep;
    std::int64_t cursor = end;
    while (cursor > begin && !IsCancelled()) {
        const std::int64_t count = std::min<std::int64_t>(kTaskBlockFrames, cursor - begin);
        const ULONG elements = static_cast<ULONG>(count * ch);
        if (!block.Resize(elements) || (partial && !keep.Resize(elements))) {
            Fail(E_OUTOFMEMORY);
            break;
        }
        if (!ReadAt(block, cursor - count))
            break;
        float* d = block.Data();
        // Swaps whole frames, so the channels keep their order within a frame. Of 5 frames, 2
        // pairs are swapped and the middle one stays.
        for (std::int64_t i = 0; i < count / 2; ++i)
            std::swap_ranges(d + i * ch, d + (i + 1) * ch, d + (count - 1 - i) * ch);
        if (partial) {
            // The unselected channels keep what the section holds where this block lands.
            if (!ReadAt(keep, begin + (end - cursor)))
                break;
            const float* k = keep.Data();
            for (std::int64_t f = 0; f < count; ++f)
                for (int c = 0; c < ch; ++c)
                    if (!Selected(c))
                        d[f * ch + c] = k[f * ch + c];
        }
        // Moved only now, because the landing position for keep is worked out from the old value.
        cursor -= count;
        m_nCursor.store(cursor);
        if (!Write(block))
            break;
    }
    Close();
    return 0;
}

// ===== mute =====

CMuteTask::CMuteTask(IEditedAudio* audio, IAudioPool* pool, LONG rate, SHORT channels, const CSection& section,
                     DWORD mask)
    : CSectionTask(audio, nullptr, section, mask),
      m_pAudio(audio),
      m_pPool(pool)
{
    // The base was given no writer; the pool serves as one. If it has no IAudioWriter, this stays
    // null and Open fails with E_POINTER.
    m_pWriter = Query<IAudioWriter>(pool, IID_IAudioWriter);
    m_nRate = rate;
    m_nChannels = channels;
}

CMuteTask::~CMuteTask()
{
    m_pPool.Release();
    m_pAudio.Release();
}

float CMuteTask::GetProgress() { return Fraction(m_nCursor.load() - m_section.m_nBegin, m_section.GetLength()); }

CString CMuteTask::GetName() { return AfxLoadString(IDS_TASK_MUTE); }

int CMuteTask::Run()
{
    const std::int64_t begin = m_section.m_nBegin, end = m_section.m_nEnd;
    m_nCursor.store(begin);
    if (!Open(m_nRate, m_nChannels))
        return 0;
    const int ch = m_nChannels;
    CAudioBlockBuffer block;
    std::int64_t cursor = begin;
    while (cursor < end && !IsCancelled()) {
        const std::int64_t count = std::min<std::int64_t>(kTaskBlockFrames, end - cursor);
        if (!block.Resize(static_cast<ULONG>(count * ch))) {
            Fail(E_OUTOFMEMORY);
            break;
        }
        if (!ReadAt(block, cursor))
            break;
        float* d = block.Data();
        for (std::int64_t f = 0; f < count; ++f)
            for (int c = 0; c < ch; ++c)
                if (Selected(c))
                    d[f * ch + c] = 0.0f;
        cursor += count;
        m_nCursor.store(cursor);
        if (!Write(block))
            break;
    }
    Close();
    return 0;
}

// Once InitChange has succeeded, the change is ended on either path: committed after the swap, or
// rolled back when the pool gives no reader for the muted audio.
void CMuteTask::OnComplete()
{
    if (!RunCounts() || !m_pAudio || !m_pPool)
        return;
    HRESULT hr;
    {
        CComBSTR name(GetName());
        hr = m_pAudio->InitChange(VARIANT_TRUE, name);
    }
    if (FAILED(hr))
        return;
    CComPtr<IAudioReader> reader;
    if (m_pPool->CreateLastReader(&reader) == S_OK && reader) {
        LONGLONG n = 0;
        reader->GetSampleCount(&n);
        std::vector<CComPtr<IBaseAnchor>> markers = processing::CopyMarkers(m_pAudio);
        // The markers must be copied before this. As much is deleted as is inserted, so later
        // audio keeps its place: with begin 1000 and n 500, the stretch from 1000 to 1500 goes and
        // 500 frames come in at 1000.
        m_pAudio->Delete(m_section.m_nBegin, m_section.m_nBegin + n);
        m_pAudio->InsertSegment(m_section.m_nBegin, reader, 0, n);
        processing::PutMarkersBack(m_pAudio, markers);
        m_pAudio->CommitChange();
    } else {
        m_pAudio->RollbackChange();
    }
    reader.Release();
}

// ===== DC offset =====

CDCOffsetTask::CDCOffsetTask(IUnknown* reader, IAudioWriter* writer, const CSection& section, DWORD mask)
    : CSectionTask(reader, writer, section, mask)
{}

float CDCOffsetTask::GetProgress() { return Fraction(m_nCursor.load() - m_section.m_nBegin, m_section.GetLength()); }

CString CDCOffsetTask::GetName() { return AfxLoadString(IDS_TASK_DC_OFFSET); }

// Measures each channel's mean, then subtracts it over the whole section. A shorter section is
// measured in full: 2 seconds at 44100 Hz give 88200 frames. If measuring fails, ok keeps the
// second loop from writing anything, and Close still runs.
int CDCOffsetTask::Run()
{
    const std::int64_t begin = m_section.m_nBegin, end = m_section.m_nEnd;
    m_nCursor.store(begin);
    if (!Open())
        return 0;
    const int ch = m_nChannels;
    // The first five seconds tell the offset.
    const std::int64_t measured = std::max<std::int64_t>(0, std::min<std::int64_t>(5LL * m_nRate, end - begin));
    m_means.assign(static_cast<size_t>(ch), 0.0);
    bool ok = true;
    if (measured > 0) {
        CAudioBlockBuffer all;
        if (!all.Resize(static_cast<ULONG>(measured * ch))) {
            Fail(E_OUTOFMEMORY);
            ok = false;
        } else if (!ReadAt(all, begin)) {
            ok = false;
        } else {
            const float* d = all.Data();
            for (int c = 0; c < ch; ++c) {
                double sum = 0.0;
                for (std::int64_t f = 0; f < measured; ++f)
                    sum += d[f * ch + c];
                m_means[static_cast<size_t>(c)] = sum / static_cast<double>(measured);
            }
        }
    }
    std::vector<float> offset(static_cast<size_t>(ch));
    for (int c = 0; c < ch; ++c)
        offset[static_cast<size_t>(c)] = static_cast<float>(m_means[static_cast<size_t>(c)]);
    CAudioBlockBuffer block;
    std::int64_t cursor = begin;
    while (ok && cursor < end && !IsCancelled()) {
        const std::int64_t count = std::min<std::int64_t>(kTaskBlockFrames, end - cursor);
        if (!block.Resize(static_cast<ULONG>(count * ch))) {
            Fail(E_OUTOFMEMORY);
            break;
        }
        if (!ReadAt(block, cursor))
            break;
        float* d = block.Data();
        for (std::int64_t f = 0; f < count; ++f)
            for (int c = 0; c < ch; ++c)
                if (Selected(c))
                    d[f * ch + c] -= offset[static_cast<size_t>(c)];
        cursor += count;
        m_nCursor.store(cursor);
        if (!Write(block))
            break;
    }
    Close();
    return 0;
}

// ===== normalize =====

CNormalizeTask::CNormalizeTask(IUnknown* reader, IAudioWriter* writer, const CSection& section, DWORD mask,
                               float targetLevel, bool rms)
    : CSectionTask(reader, writer, section, mask),
      m_fTarget(targetLevel),
      m_bRms(rms)
{}

float CNormalizeTask::GetProgress()
{
    const std::int64_t length = m_section.GetLength();
    if (length <= 0)
        return 1.0f;
    // Each of the two passes is worth one half. Halfway through a section of 1000 frames, the
    // first pass gives 500 / 2000 = 0.25 and the second 0.25 + 0.5 = 0.75.
    return static_cast<float>(static_cast<double>(m_nCursor.load() - m_section.m_nBegin) /
                                  (2.0 * static_cast<double>(length)) +
                              m_nPass.load() / 2.0);
}

CString CNormalizeTask::GetName() { return AfxLoadString(IDS_TASK_NORMALIZE); }

// Goes over the section twice, because the gain is known only when all of it has been measured.
// The first pass only reads; the second reads again, scales and writes.
int CNormalizeTask::Run()
{
    const std::int64_t begin = m_section.m_nBegin, end = m_section.m_nEnd;
    m_nPass.store(0);
    m_nCursor.store(begin);
    if (!Open())
        return 0;
    const int ch = m_nChannels;
    CAudioBlockBuffer block;
    // Measuring. Squares are summed in double: a float sum stops growing on long sections.
    float peak = 0.0f;
    double sum = 0.0;
    bool ok = true;
    std::int64_t cursor = begin;
    while (cursor < end && !IsCancelled()) {
        const std::int64_t count = std::min<std::int64_t>(kTaskBlockFrames, end - cursor);
        if (!block.Resize(static_cast<ULONG>(count * ch))) {
            Fail(E_OUTOFMEMORY);
            ok = false;
            break;
        }
        if (!ReadAt(block, cursor)) {
            ok = false;
            break;
        }
        const float* d = block.Data();
        for (std::int64_t f = 0; f < count; ++f)
            for (int c = 0; c < ch; ++c)
                if (Selected(c)) {
                    const float x = d[f * ch + c];
                    peak = std::max(peak, std::fabs(x));
                    sum += static_cast<double>(x) * x;
                }
        cursor += count;
        m_nCursor.store(cursor);
    }
    m_fPeak = peak;
    // Divided by the frames, not frames times channels: two equal channels read sqrt(2) higher.
    m_fRms = end > begin ? static_cast<float>(std::sqrt(sum / static_cast<double>(end - begin))) : 0.0f;
    const float level = m_bRms ? m_fRms : m_fPeak;
    // One gain serves all selected channels, which keeps their balance. The target is linear, like
    // the samples: a level of 0.25 and a target of 0.5 give a gain of 2. A silent section gets 1,
    // which avoids dividing by zero.
    m_fGain = level == 0.0f ? 1.0f : m_fTarget / level;
    // The cursor goes back before the pass changes; in the other order, a progress read between
    // the two stores could see 1.0 with half the work still to do.
    m_nCursor.store(begin);
    m_nPass.store(1);
    cursor = begin;
    // A run cancelled while measuring writes nothing.
    while (ok && !IsCancelled() && cursor < end) {
        const std::int64_t count = std::min<std::int64_t>(kTaskBlockFrames, end - cursor);
        if (!block.Resize(static_cast<ULONG>(count * ch))) {
            Fail(E_OUTOFMEMORY);
            break;
        }
        if (!ReadAt(block, cursor))
            break;
        float* d = block.Data();
        for (std::int64_t f = 0; f < count; ++f)
            for (int c = 0; c < ch; ++c)
                if (Selected(c))
                    d[f * ch + c] *= m_fGain;
        cursor += count;
        m_nCursor.store(cursor);
        if (!Write(block))
            break;
    }
    Close();
    return 0;
}
