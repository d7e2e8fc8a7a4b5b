// The download of an offered update: one worker thread fetches the address into a new
// file of the download folder while the dialog polls its counters. What is fetched is
// never run; only a complete 2xx answer of the announced length counts as done, and
// anything else removes the partial file.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "win/types.h"

namespace harmolith {

// The file name an address gives: its last path segment, decoded, without separators
// and control characters; "", "." and ".." give a name with the build number instead.
std::u16string SafeDownloadName(const std::u16string& address, DWORD build);

// Creates `folder`/`name` exclusively (mode 0600, links not followed), numbering the
// name while it is taken ("setup (1).exe"). Returns the descriptor, -1 with errno set.
int CreateDownloadFile(const std::u16string& folder, const std::u16string& name, std::u16string& path);

class CUpdateDownload {
public:
    // Reads happen in blocks of this size; the progress counts against at least one block.
    static constexpr DWORD kBlock = 65536;

    CUpdateDownload(std::u16string address, std::u16string folder, DWORD build);
    ~CUpdateDownload();
    CUpdateDownload(const CUpdateDownload&) = delete;
    CUpdateDownload& operator=(const CUpdateDownload&) = delete;

    void Start();
    // Stops after the current block (a blocked read is ended at once).
    void Cancel();

    bool Running() const { return m_running; }
    bool Done() const { return m_done; }
    // True when the download ended without the file: cancelled or failed.
    bool Cancelled() const { return m_cancel; }
    ULONGLONG Received() const { return m_received; }
    ULONGLONG Total() const { return m_total; }
    // received × 100 / total, 0 before the length is known.
    int Percent() const;
    // The failure's text (empty after a cancel or a missing length); read once ended.
    std::u16string Error() const;
    // The downloaded file; set once it was created.
    std::u16string Path() const;

private:
    void Run();
    void Fail(const std::u16string& text);
    void CloseRequest();

    std::u16string m_address, m_folder;
    DWORD m_build;
    std::atomic<bool> m_running{false}, m_done{false}, m_cancel{false};
    std::atomic<ULONGLONG> m_received{0}, m_total{0};
    mutable std::mutex m_lock;
    std::u16string m_error, m_path;
    void* m_request = nullptr; // HINTERNET, under m_lock
    std::thread m_thread;
};

} // namespace harmolith
