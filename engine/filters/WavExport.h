// CWavExportFilter and CWav64ExportFilter: the ".wav" and ".w64" exports, one class over two
// containers. Each reads a whole reader on its task's thread, or takes blocks pushed through
// its own IAudioWriter, and writes PCM or float samples followed by what it was handed: WAV
// markers, sampler loops, INFO tags and ACID data; Wave64 a markers chunk and an INFO list.
// The file is written beside the target and renamed over it only when complete, so a refused,
// failed or cancelled save leaves the old file as it was.
//
// CWaveWriter: a plain IAudioWriter writing "fmt " and "data" in place (the take recorder's
// writer: what was recorded survives a crash), optionally passing every call on to a second
// writer.
//
// Thread: the export's methods on any thread (one lock); its worker reads the reader. The
// wave writer runs on its callers' threads, one at a time.
#pragma once

#include <mutex>

#include "ComSupport.h"
#include "ExportSupport.h"
#include "RiffWriter.h"
#include "shared/FilterTask.h"
#include "win/files.h"

namespace engine {

// What tells the two containers apart.
struct WaveContainer {
    bool wave64;
    const char16_t* extension; // without the dot
    int filterString; // engine string id
    const char16_t* pattern;
    int caption; // of the size messages
};

class CWaveExportBase : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                        public IDispatchImpl<ICoreTask>,
                        public IDispatchImpl<IExportFilter>,
                        public IDispatchImpl<IMetaDataWriter>,
                        public IDispatchImpl<IAnchorSupport>,
                        public IDispatchImpl<IGlobalMIDIData>,
                        public IDispatchImpl<IAcidWriter>,
                        public IDispatchImpl<IAudioWriter> {
public:
    explicit CWaveExportBase(const WaveContainer& container) : m_container(container) {}
    ~CWaveExportBase();

    // ICoreTask
    STDMETHODIMP Start() override;
    STDMETHODIMP Cancel() override;
    STDMETHODIMP QueryIsTaskRunning(VARIANT_BOOL* pbRunning) override;
    STDMETHODIMP GetProgress(FLOAT* pfProgress) override;
    STDMETHODIMP GetName(BSTR* pbstrName) override;
    // IExportFilter
    STDMETHODIMP QuerySupportsExtension(BSTR bstrExtension, VARIANT_BOOL* pbSupported) override;
    STDMETHODIMP Initialize(BSTR bstrFileName, IAudioReader* pReader) override;
    STDMETHODIMP SetBitsPerSample(SHORT nBitsPerSample) override;
    STDMETHODIMP GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions) override;
    STDMETHODIMP QueryHasSettingsDlg(BSTR bstrExtension, VARIANT_BOOL* pbHasSettings) override;
    STDMETHODIMP ShowSettingsDlg(BSTR bstrExtension, ULONG nHwndParent) override;
    STDMETHODIMP GetMerit(SHORT* pnMerit) override;
    STDMETHODIMP QueryIsLossy(VARIANT_BOOL* pbLossy) override;
    // IMetaDataWriter
    STDMETHODIMP SetMetaData(BSTR bstrTitle, BSTR bstrArtist, BSTR bstrAlbum, BSTR bstrYear, BSTR bstrGenre) override;
    // IAnchorSupport: the list to be written
    STDMETHODIMP AddAnchor(IBaseAnchor* pAnchor, ULONGLONG* pnAnchorHandle) override;
    STDMETHODIMP GetAnchorCount(GUID, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetFirstAnchor(ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetNextHandle(ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetAnchor(ULONGLONG, IBaseAnchor**) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveAnchor(ULONGLONG nAnchorHandle) override;
    STDMETHODIMP RemoveAllAnchors() override;
    // IGlobalMIDIData
    STDMETHODIMP SetGlobalLoopInfo(ULONG dwMIDINote, ULONG dwMIDIFineTune) override;
    STDMETHODIMP GetGlobalLoopInfo(ULONG*, ULONG*) override { return E_NOTIMPL; }
    // IAcidWriter
    STDMETHODIMP SetAcidData(SHORT nRootNote, SHORT nMeterBeats, SHORT nMeterDelimiter, LONG nBeatCount,
                             FLOAT fTempo) override;
    // IAudioWriter: blocks pushed instead of the task
    STDMETHODIMP WriteAudio(SAFEARRAY* psaAudioData) override;
    STDMETHODIMP OpenDevice() override;
    STDMETHODIMP CloseDevice() override;
    STDMETHODIMP SetFormat(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHODIMP QueryIsReady(LONG* pbReady) override;

    // For the settings dialog and tests.
    SHORT BitsPerSample() const { return m_bits; }
    bool FloatFlag() const { return m_float; }
    void SetFloatFlag(bool f) { m_float = f; }

private:
    WaveFormat Format() const;
    std::vector<std::uint8_t> TrailerBytes(const WaveFormat& f);
    // The temporary target of the save (opened again for a second run); an error HRESULT
    // when it cannot be created.
    HRESULT EnsureTarget();
    HRESULT BeginFile(const WaveFormat& f);
    HRESULT WriteFrames(const float* data, std::size_t frames, const WaveFormat& f);
    // Ends "data", writes `trailer` and renames the file over the target.
    HRESULT FinishFile(const std::vector<std::uint8_t>& trailer);
    void AbortFile();
    WavTrailer Trailer();
    HRESULT Work(WaveFormat f, std::vector<std::uint8_t> trailer);

    const WaveContainer m_container;
    std::mutex m_lock;
    std::u16string m_path;
    CComPtr<IAudioReader> m_reader;
    LONG m_rate = 0;
    SHORT m_channels = 0;
    SHORT m_bits = 16;
    bool m_float = false;
    ExportMetadata m_meta;
    CExportAnchors m_anchors;
    ULONG m_unityNote = 60, m_pitchFraction = 0;
    ExportAcid m_acid;
    win::AtomicFileWriter m_file;
    CRiffWriter m_riff;
    std::vector<std::uint8_t> m_bytes;
    bool m_pushing = false;
    HRESULT m_pushFailure = S_OK;
    shared::CFilterTask m_task;
};

class CWavExportFilter : public CWaveExportBase, public IProvideClassInfo2Impl<&CLSID_CWavExportFilter, nullptr> {
public:
    CWavExportFilter() : CWaveExportBase({false, u"wav", 102, u"*.wav", 114}) {}
    DECLARE_AGGREGATABLE(CWavExportFilter)
    BEGIN_COM_MAP(CWavExportFilter)
    COM_INTERFACE_ENTRY(ICoreTask)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, ICoreTask)
    COM_INTERFACE_ENTRY(IExportFilter)
    COM_INTERFACE_ENTRY(IMetaDataWriter)
    COM_INTERFACE_ENTRY(IAnchorSupport)
    COM_INTERFACE_ENTRY(IGlobalMIDIData)
    COM_INTERFACE_ENTRY(IAcidWriter)
    COM_INTERFACE_ENTRY(IAudioWriter)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()
};

// The Wave64 export has no loop or ACID data to write.
class CWav64ExportFilter : public CWaveExportBase, public IProvideClassInfo2Impl<&CLSID_CWav64ExportFilter, nullptr> {
public:
    CWav64ExportFilter() : CWaveExportBase({true, u"w64", 124, u"*.w64", 125}) {}
    DECLARE_AGGREGATABLE(CWav64ExportFilter)
    BEGIN_COM_MAP(CWav64ExportFilter)
    COM_INTERFACE_ENTRY(ICoreTask)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, ICoreTask)
    COM_INTERFACE_ENTRY(IExportFilter)
    COM_INTERFACE_ENTRY(IMetaDataWriter)
    COM_INTERFACE_ENTRY(IAnchorSupport)
    COM_INTERFACE_ENTRY(IAudioWriter)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()
};

class CWaveWriter : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                    public IDispatchImpl<IWaveWriter>,
                    public IDispatchImpl<IAudioWriter>,
                    public IProvideClassInfo2Impl<&CLSID_CWaveWriter, nullptr> {
public:
    CWaveWriter() = default;
    ~CWaveWriter();
    DECLARE_AGGREGATABLE(CWaveWriter)
    BEGIN_COM_MAP(CWaveWriter)
    COM_INTERFACE_ENTRY(IWaveWriter)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IWaveWriter)
    COM_INTERFACE_ENTRY(IAudioWriter)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    // IWaveWriter
    STDMETHODIMP SetWriteThrough(IAudioWriter* pawWriteThrough) override;
    STDMETHODIMP SetResolution(SHORT nBitsPerSample) override;
    STDMETHODIMP SetTargetFile(BSTR bstrFileName) override;
    // IAudioWriter
    STDMETHODIMP WriteAudio(SAFEARRAY* psaAudioData) override;
    STDMETHODIMP OpenDevice() override;
    STDMETHODIMP CloseDevice() override;
    STDMETHODIMP SetFormat(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHODIMP QueryIsReady(LONG* pbReady) override;

private:
    void CloseFile();

    std::u16string m_path;
    LONG m_rate = 44100;
    SHORT m_channels = 2;
    SHORT m_bits = 16;
    CComPtr<IAudioWriter> m_through;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    CRiffWriter m_riff;
    WaveFormat m_format;
    std::vector<std::uint8_t> m_bytes;
};

} // namespace engine
