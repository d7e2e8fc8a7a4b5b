// What the export filters share besides their task (shared/FilterTask.h): the anchor list a
// caller hands them, turned into plain marker records at Start; BSTR texts in the ANSI code
// page (UTF-8); the messages of a save, through the engine UI module. Also the parts of a
// task the imports share.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "AnchorList.h"
#include "ComSupport.h"
#include "EngineUi.h"
#include "RiffWriter.h"
#include "shared/FilterTask.h"
#include "win/files.h"

namespace engine {

// The writing half of IAnchorSupport (Part of every filter that writes markers).
class CExportAnchors {
public:
    HRESULT Add(IBaseAnchor* anchor, ULONGLONG* handle);
    HRESULT Remove(ULONGLONG handle);
    HRESULT RemoveAll();
    // The anchors in list order, as the writers need them.
    std::vector<ExportMarker> Markers() const;
    bool Empty() const { return m_list.First() == 0; }

private:
    TAnchorList<CComPtr<IBaseAnchor>> m_list;
};

std::string BstrToAnsi(BSTR s);
BSTR AllocBstr(const std::u16string& s);

// A message box of the engine's strings, owned by the top-level window at the top of the
// Z order, with the button chosen in *answer (0 when it could not be shown); fails when the
// engine UI module is missing.
HRESULT ShowEngineMessage(int textId, int captionId, UINT type, int* answer = nullptr);

// An extension given to QuerySupportsExtension (without its dot) compared without regard to
// case against `ext`.
bool SameExtension(BSTR given, const char16_t* ext);

// The out-parameter answers every filter gives alike: E_POINTER for a null pointer, else S_OK
// (E_OUTOFMEMORY where a string could not be allocated).
HRESULT ReturnExtensionMatch(BSTR given, const char16_t* ext, VARIANT_BOOL* supported);
HRESULT ReturnFlag(VARIANT_BOOL* out, bool value);
template <class T> HRESULT ReturnValue(T* out, std::type_identity_t<T> value)
{
    if (out == nullptr)
        return E_POINTER;
    *out = value;
    return S_OK;
}
inline HRESULT ReturnMerit(SHORT* out, SHORT merit) { return ReturnValue(out, merit); }
HRESULT ReturnFormat(LONG* rateOut, SHORT* channelsOut, LONG rate, SHORT channels);
// The engine string `stringId` and the pattern (as "*.wav").
HRESULT ReturnFilterStrings(BSTR* filterString, BSTR* extensions, int stringId, const char16_t* pattern);
// The task's name: the engine string `stringId` (the save or the load) formatted with `path`.
HRESULT ReturnTaskName(BSTR* name, int stringId, const std::u16string& path);
HRESULT ReturnMetaData(BSTR* title, BSTR* artist, BSTR* album, BSTR* year, BSTR* genre, const std::u16string& t,
                       const std::u16string& a, const std::u16string& al, const std::u16string& y,
                       const std::u16string& g);

// Whether the task's worker still runs (polled, so a finished worker is collected).
bool TaskRunning(shared::CFilterTask& task);

// A load runs its pass once: E_UNEXPECTED after a start; a start whose thread could not be
// created may be tried again.
HRESULT StartImportOnce(shared::CFilterTask& task, bool& started, std::function<HRESULT()> work);

// Where and how a file holds its frames whole: PCM of 8 to 32 bits, or 32-bit float.
struct StoredFrames {
    LONG rate = 0;
    SHORT channels = 0;
    SHORT bits = 0;
    bool isFloat = false;
    std::int64_t offset = 0; // of the first frame
};

// A load's work over such frames: the writer (there may be none) given the format and opened,
// the task's total of frames read in blocks of at most 64 KiB (at least one frame) and written,
// and the writer closed. A file that ends (or can no longer be read) before its frames do keeps
// the whole frames read; such a file, or one found `damaged` before, answers
// DamagedImportResult.
HRESULT ImportStoredFrames(shared::CFilterTask& task, HANDLE file, IAudioWriter* writer, const StoredFrames& f,
                           bool damaged);

// The part of Initialize every export that reads a reader on its task's worker shares, under
// the filter's lock: refused (E_UNEXPECTED) while the task runs; then the path kept and the
// progress cleared; a reader given (one is needed when `readerRequired`: E_POINTER) is kept,
// with its length as the task's total, once its length and format are read and the format is
// one an export can write (ExportableFormat); `rate` and `channels` are that format.
HRESULT TakeExportSource(shared::CFilterTask& task, std::u16string& path, CComPtr<IAudioReader>& reader, BSTR fileName,
                         IAudioReader* given, bool readerRequired, LONG& rate, SHORT& channels);

// The end of Start: the temporary target created when it is not open, the progress cleared
// and `work` started on the task's worker; the temporary file dropped when it cannot start.
HRESULT StartExport(shared::CFilterTask& task, win::AtomicFileWriter& file, const std::u16string& path,
                    bool keepExtension, std::function<HRESULT()> work);

// The worker's reading: the reader's device opened, the task's total of frames read in blocks
// of at most `blockFrames` and each handed to `consume` (interleaved samples, frames), the
// task's progress counting them, and the device closed again. The first failure ends it and is
// the answer: E_ABORT when the task is asked to stop, E_OUTOFMEMORY, the reader's, E_UNEXPECTED
// when the reader resized the block, or consume's; closing fails the reading that did not.
HRESULT ReadExportAudio(shared::CFilterTask& task, IAudioReader* reader, SHORT channels, std::size_t blockFrames,
                        const std::function<HRESULT(const float* samples, std::size_t frames)>& consume);

// The end of the worker: the file renamed over the target when `hr` succeeded and the rename
// does, otherwise dropped; the save's answer.
HRESULT CommitExport(win::AtomicFileWriter& file, HRESULT hr);

// Cancelling a save: stops the worker, then drops the temporary file, leaving the target as it
// was.
HRESULT CancelExport(shared::CFilterTask& task, std::mutex& lock, win::AtomicFileWriter& file);

// The tags handed to IMetaDataWriter::SetMetaData, kept in UTF-8 under the filter's lock.
HRESULT StoreMetaData(std::mutex& lock, ExportMetadata& meta, BSTR title, BSTR artist, BSTR album, BSTR year,
                      BSTR genre);

// The HRESULT of the last failed file call; E_FAIL when it left no error code.
HRESULT ExportFileError();
// A failed write's errno as the answer a save gives: a full disk (ERROR_DISK_FULL), a
// file-size limit (ERROR_FILE_TOO_LARGE), else ERROR_WRITE_FAULT.
HRESULT WriteFailure(int err);

// The reader's format. Audio without channels or without a rate is no file any export can
// write: E_INVALIDARG, the one answer every export's Initialize gives it.
HRESULT ExportableFormat(IAudioReader* reader, LONG& rate, SHORT& channels);

} // namespace engine
