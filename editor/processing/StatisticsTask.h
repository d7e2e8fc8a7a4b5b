// The wave window's statistics: CStatisticsTask measures a section of the edited audio in
// one pass (levels, peaks and where they are, DC offset, zero crossings per channel) and
// appends the report as rows of strings; CStatisticsDlg shows such a report as a list.
//
// The task runs under the modal progress dialog and is never a document's running task.
// A failed engine call ends the run with that failure kept, so a stale block is never
// measured and reported as the selection's statistics.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "AudioTask.h"
#include "ui/BaseDialog.h"

// Rows of a report: each row's first string names it, the others are one value per
// channel. The first row is the header ("Value" and the channel names).
using CReportTable = std::vector<std::vector<CString>>;

#define IDD_STATISTICS 236
#define IDC_STATISTICS_LIST 1134

#define IDS_STAT_RMS 190
#define IDS_STAT_MIN_PEAK 191
#define IDS_STAT_MAX_PEAK 192
#define IDS_STAT_DC 193
#define IDS_TASK_STATISTICS 194
#define IDS_STAT_VALUE 195
#define IDS_STAT_ZERO_CROSSINGS 196
#define IDS_STAT_MAX_POSITION 197
#define IDS_STAT_MIN_POSITION 198
#define IDS_STAT_ZERO_RATE 199
// 161 .. 168: the channel names of 1, 2, 6 and 8 channel layouts.
#define IDS_CHANNEL_FRONT_LEFT 161

class CStatisticsTask : public CBaseTask {
public:
    // Channels beyond the eighth are not measured.
    static constexpr int kMaxChannels = 8;
    static constexpr std::int64_t kBlockFrames = 65536;

    // `audio` is any engine object answering IAudioReader (the document's edited audio);
    // the header row goes into `table` at once.
    CStatisticsTask(IUnknown* audio, CReportTable* table, const CSection& section);
    ~CStatisticsTask() override;
    float GetProgress() override;
    CString GetName() override;

protected:
    int Run() override;

private:
    void AppendRows(std::int64_t frames);

    CReportTable* m_pTable;
    CSection m_section;
    CComPtr<IAudioReader> m_pReader;
    SHORT m_nChannels = 0;
    LONG m_nSampleRate = 0;
    std::atomic<std::int64_t> m_nCursor{0};
    double m_sum[kMaxChannels] = {}, m_sumSquares[kMaxChannels] = {};
    double m_max[kMaxChannels] = {}, m_min[kMaxChannels] = {};
    std::int64_t m_maxPos[kMaxChannels] = {}, m_minPos[kMaxChannels] = {};
    std::int64_t m_crossings[kMaxChannels] = {};
    int m_lastSign[kMaxChannels] = {};
};

class CStatisticsDlg : public CBaseDialog {
public:
    explicit CStatisticsDlg(const CReportTable& table, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;

private:
    const CReportTable& m_table;
};

namespace processing {
// Adds the statistics strings and dialog to the program's resources once.
void EnsureStatisticsResources();
} // namespace processing
