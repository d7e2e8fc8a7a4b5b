/*
 * Measures a section of audio in one pass and turns the sums into rows of text. The constructor
 * finds the reader and writes the header row; Run then reads interleaved blocks and gathers sums,
 * extremes and crossings per channel, and AppendRows derives the printed values from them. The
 * cursor is atomic because progress can be asked for while Run moves it. The dialog takes a
 * finished table: its first row becomes the columns, the later ones the items. Strings and dialog
 * template are registered before either class needs them.
 */
#include "StatisticsTask.h"

#include <algorithm>
#include <cmath>

#include "EditTasks.h"
#include "afx/afxcmn.h"
#include "afx/afxwin.h"
#include "com/com.h"
#include "shared/TimeString.h"

namespace {

CString Text(UINT id) { return AfxLoadString(id); }

CString Printed(const char16_t* format, double v)
{
    CString s;
    s.Format(format, v);
    return s;
}

// A level in dB; anything at or below the threshold counts as silence.
double Decibels(double v, float threshold)
{
    // With the threshold of 10^-7.2 that AppendRows passes, the floor meets the curve, since 20 *
    // -7.2 is -144. A value of 0.5 gives -6.02, and 0 never reaches the logarithm.
    return v > threshold ? 20.0 * static_cast<double>(static_cast<float>(std::log10(v))) : -144.0;
}

} // namespace

CStatisticsTask::CStatisticsTask(IUnknown* audio, CReportTable* table, const CSection& section)
    : m_pTable(table),
      m_section(section)
{
    processing::EnsureStatisticsResources();
    // The reference QueryInterface hands out belongs to m_pReader. If it stays null, Run ends with
    // E_POINTER.
    if (audio)
        audio->QueryInterface(IID_IAudioReader, reinterpret_cast<void**>(&m_pReader));
    // Zero channels makes Run refuse the job, so a reader whose format is unknown is never opened.
    if (m_pReader && FAILED(m_pReader->GetFormat(&m_nSampleRate, &m_nChannels)))
        m_nChannels = 0;
    m_nCursor.store(section.m_nBegin);
    std::vector<CString> header{Text(IDS_STAT_VALUE)};
    const int names = m_nChannels == 1 ? 1 : m_nChannels == 2 ? 2 : m_nChannels == 6 ? 6 : m_nChannels == 8 ? 8 : 0;
    // Mono takes id 161 + 2, "Front center"; stereo takes 161 and 162, six channels 161 to 166.
    for (int c = 0; c < names; ++c)
        header.push_back(Text(m_nChannels == 1 ? IDS_CHANNEL_FRONT_LEFT + 2 : IDS_CHANNEL_FRONT_LEFT + c));
    if (m_pTable)
        m_pTable->push_back(std::move(header));
}

CStatisticsTask::~CStatisticsTask() { m_pReader.Release(); }

CString CStatisticsTask::GetName() { return Text(IDS_TASK_STATISTICS); }

float CStatisticsTask::GetProgress()
{
    // Cursor and section are absolute frames, so the start is subtracted: cursor 2000 in a section
    // from 1000 to 5000 gives 0.25. An empty section counts as done instead of dividing by zero.
    const double total = static_cast<double>(m_section.GetLength());
    return total > 0 ? static_cast<float>(static_cast<double>(m_nCursor.load() - m_section.m_nBegin) / total) : 1.0f;
}

int CStatisticsTask::Run()
{
    if (!m_pReader || m_nChannels <= 0) {
        Fail(E_POINTER);
        return 0;
    }
    ULONGLONG handle = 0;
    HRESULT hr = m_pReader->OpenDevice(&handle);
    if (FAILED(hr)) {
        Fail(hr);
        return 0;
    }
    const std::int64_t begin = m_section.m_nBegin, end = m_section.m_nEnd;
    // Blocks hold all channels interleaved, so ch sets the stride and the block size, while
    // measured keeps the indexes inside the arrays of eight.
    const int ch = m_nChannels, measured = std::min<int>(ch, kMaxChannels);
    for (int c = 0; c < measured; ++c) {
        m_sum[c] = m_sumSquares[c] = 0;
        // Both extremes start at the far end of the nominal range, so the first sample strictly
        // between -1 and 1 replaces both.
        m_max[c] = -1;
        m_min[c] = 1;
        m_maxPos[c] = m_minPos[c] = begin;
        m_crossings[c] = 0;
        // Zero is neither sign, so the first sample has nothing to cross from and is not counted.
        m_lastSign[c] = 0;
    }
    std::int64_t cursor = begin;
    m_nCursor.store(cursor);
    hr = m_pReader->Seek(handle, begin);
    CAudioBlockBuffer block;
    while (SUCCEEDED(hr) && !IsCancelled() && cursor < end) {
        const std::int64_t frames = std::min(kBlockFrames, end - cursor);
        // ReadAudio gets no length besides the block itself, so the block is sized to exactly the
        // frames wanted. A section of 100000 frames is read as 65536 and then 34464.
        if (!block.Resize(static_cast<ULONG>(frames * ch))) {
            hr = E_OUTOFMEMORY;
            break;
        }
        hr = m_pReader->ReadAudio(handle, block.Get());
        if (FAILED(hr))
            break;
        const float* d = block.Data();
        for (std::int64_t i = 0; i < frames; ++i, d += ch) {
            for (int c = 0; c < measured; ++c) {
                const double x = d[c];
                m_sum[c] += x;
                m_sumSquares[c] += x * x;
                // Strictly greater, so a peak that occurs again keeps its first position; the
                // minimum below works the same way.
                if (x > m_max[c]) {
                    m_max[c] = x;
                    m_maxPos[c] = cursor + i;
                }
                if (x < m_min[c]) {
                    m_min[c] = x;
                    m_minPos[c] = cursor + i;
                }
                const int sign = x > 0 ? 1 : -1; // zero counts as negative
                // The samples 0.5, 0, 0.5 count two crossings, one down to zero and one up again.
                if (m_lastSign[c] == -sign)
                    ++m_crossings[c];
                m_lastSign[c] = sign;
            }
        }
        cursor += frames;
        m_nCursor.store(cursor);
    }
    // Failures inside the loop break out to here instead of returning, so the handle is closed
    // before they are reported.
    m_pReader->CloseDevice(handle);
    if (FAILED(hr)) {
        Fail(hr);
        return 0;
    }
    AppendRows(end - begin);
    return 0;
}

void CStatisticsTask::AppendRows(std::int64_t frames)
{
    // An empty section adds no rows, which also keeps the divisions by n below away from zero.
    if (!m_pTable || frames <= 0)
        return;
    const int measured = std::min<int>(m_nChannels, kMaxChannels);
    const double n = static_cast<double>(frames);
    auto row = [&](UINT id, auto value) {
        std::vector<CString> r{Text(id)};
        for (int c = 0; c < measured; ++c)
            r.push_back(value(c));
        m_pTable->push_back(std::move(r));
    };
    auto level = [&](UINT id, auto magnitude) {
        const float threshold = static_cast<float>(std::pow(10.0, -7.2));
        row(id, [&](int c) { return Printed(u"%.2f dB", Decibels(magnitude(c), threshold)); });
    };
    level(IDS_STAT_RMS, [&](int c) { return std::sqrt(m_sumSquares[c] / n); });
    level(IDS_STAT_MAX_PEAK, [&](int c) { return std::fabs(m_max[c]); });
    // This is the magnitude of the lowest sample, not the smallest peak: a minimum of -0.25 prints
    // as -12.04 dB.
    level(IDS_STAT_MIN_PEAK, [&](int c) { return std::fabs(m_min[c]); });
    CTimeString time;
    time.SetSettings(CTimeString::kHoursMinutesSecondsMillis, m_nSampleRate, 1, 1);
    // Positions count from the start of the audio, not of the section, because Run stores cursor +
    // i and the cursor starts at the section's begin.
    row(IDS_STAT_MAX_POSITION, [&](int c) {
        time.FormatSamples(m_maxPos[c]);
        return CString(time);
    });
    row(IDS_STAT_MIN_POSITION, [&](int c) {
        time.FormatSamples(m_minPos[c]);
        return CString(time);
    });
    // The mean as a percentage of full scale: a sum of 441 over 44100 frames prints 1.000 %.
    row(IDS_STAT_DC, [&](int c) { return Printed(u"%.3f %%", m_sum[c] / n * 100.0); });
    row(IDS_STAT_ZERO_CROSSINGS, [&](int c) {
        CString s;
        s.Format(u"%lld", static_cast<long long>(m_crossings[c]));
        return s;
    });
    // In double: crossings times the rate leaves 32 bits long before the count does.
    row(IDS_STAT_ZERO_RATE, [&](int c) {
        // A 100 Hz sine crosses zero twice a cycle, so one second of it reads about 200 Hz.
        return Printed(u"%.2f Hz", static_cast<double>(m_crossings[c]) * static_cast<double>(m_nSampleRate) / n);
    });
}

// ===== dialog =====

CStatisticsDlg::CStatisticsDlg(const CReportTable& table, CWnd* parent)
    : CBaseDialog(IDD_STATISTICS, parent),
      m_table(table)
{
    // The template must be registered before the dialog is created from its id. The table is held
    // by reference and has to outlive the dialog.
    processing::EnsureStatisticsResources();
}

BOOL CStatisticsDlg::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    auto* list = static_cast<CListCtrl*>(GetDlgItem(IDC_STATISTICS_LIST));
    if (!list || m_table.empty())
        return TRUE;
    const std::vector<CString>& header = m_table.front();
    for (size_t i = 0; i < header.size(); ++i)
        list->InsertColumn(static_cast<int>(i), header[i], LVCFMT_RIGHT, i == 0 ? 140 : 80);
    for (size_t r = 1; r < m_table.size(); ++r) {
        const std::vector<CString>& row = m_table[r];
        if (row.empty())
            continue;
        // Empty rows are skipped but still counted in r, so r - 1 can lie beyond the items
        // present. The index InsertItem returns is the one the cells must use.
        const int item = list->InsertItem(static_cast<int>(r - 1), row[0]);
        for (size_t s = 1; s < row.size(); ++s)
            list->SetItemText(item, static_cast<int>(s), row[s]);
    }
    return TRUE;
}

namespace processing {

void EnsureStatisticsResources()
{
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    // The dialog doubles as the mark that everything is registered, which is why it is added last,
    // after the strings.
    if (r.Dialog(IDD_STATISTICS))
        return;
    const std::pair<UINT, const char16_t*> strings[] = {
        {161, u"Front left"},
        {162, u"Front right"},
        {163, u"Front center"},
        {164, u"Low frequency effect (LFE)"},
        {165, u"Back left"},
        {166, u"Back right"},
        {167, u"Auxillary left"},
        {168, u"Auxillary right"},
        {IDS_STAT_RMS, u"RMS Power"},
        {IDS_STAT_MIN_PEAK, u"Minimum peak"},
        {IDS_STAT_MAX_PEAK, u"Maximum peak"},
        {IDS_STAT_DC, u"Average (DC offset)"},
        {IDS_TASK_STATISTICS, u"Gathering Statistics"},
        {IDS_STAT_VALUE, u"Value"},
        {IDS_STAT_ZERO_CROSSINGS, u"Zero crossings"},
        {IDS_STAT_MAX_POSITION, u"Position of maximum peak"},
        {IDS_STAT_MIN_POSITION, u"Position of minimum peak"},
        {IDS_STAT_ZERO_RATE, u"Zero crossing rate"},
    };
    // An id that already has a string keeps it.
    for (auto& [id, text] : strings)
        if (!r.String(id))
            r.AddString(id, text);
    r.AddDialog({IDD_STATISTICS,
                 u"Statistics",
                 0,
                 0,
                 334,
                 164,
                 WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER,
                 0,
                 u"MS Shell Dlg",
                 8,
                 {
                     {WC_LISTVIEW, IDC_STATISTICS_LIST, u"", 7, 7, 320, 129,
                      LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP},
                     {u"Button", IDOK, u"OK", 142, 143, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                 }});
}

} // namespace processing
