/*
 * Downloads an update into a new file on a worker thread while the UI thread watches. The owner
 * calls Start once and then polls Running and Percent; when the run is over, Done tells success,
 * and Path or Error gives the result. Run does the whole transfer and removes the file again
 * unless it arrived complete. A mutex guards the texts and the request handle, which Cancel closes
 * from the other thread to end a blocked read.
 */
#include "UpdateDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "net/wininet.h"
#include "win/lasterror.h"
#include "win/strings.h"

namespace harmolith {

namespace {

// Returns -1 for a character that isn't a hex digit, so the caller can tell it from the digit 0.
int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

std::u16string ErrnoText(int e) { return win::Utf8ToUtf16(std::strerror(e)); }

} // namespace

std::u16string SafeDownloadName(const std::u16string& address, DWORD build)
{
    // The path's last segment, without query or fragment.
    std::u16string a = address.substr(0, address.find_first_of(u"?#"));
    size_t slash = a.find_last_of(u'/');
    std::u16string segment = slash == std::u16string::npos ? a : a.substr(slash + 1);
    // Percent-decoded as UTF-8 bytes.
    std::string bytes;
    std::string utf8 = win::Utf16ToUtf8(segment);
    for (size_t i = 0; i < utf8.size(); ++i) {
        int hi = 0, lo = 0;
        // A "%" without two hex digits after it is kept as it stands. The index test comes first,
        // so a "%" near the end never reads past the string.
        if (utf8[i] == '%' && i + 2 < utf8.size() && (hi = HexValue(utf8[i + 1])) >= 0 &&
            (lo = HexValue(utf8[i + 2])) >= 0) {
            bytes += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else
            bytes += utf8[i];
    }
    // Filtered after decoding, because "%2F" turns into a slash only then; "..%2Fa" ends up as
    // "..a".
    std::u16string name;
    for (char16_t c : win::Utf8ToUtf16(bytes))
        if (c >= 0x20 && c != 0x7F && c != u'/' && c != u'\\')
            name += c;
    // These names would mean no file or a directory, so the build number supplies one, such as
    // "harmolith-update-7". The limit of 200 bytes below leaves room for the suffix
    // CreateDownloadFile may add.
    if (name.empty() || name == u"." || name == u"..")
        name = win::Utf8ToUtf16("harmolith-update-" + std::to_string(build));
    // A name the file system takes: at most 255 bytes.
    while (win::Utf16ToUtf8(name).size() > 200)
        name.pop_back();
    return name;
}

// Returns an open descriptor that the caller must close, and sets path only on success. On failure
// it returns -1 with errno set for the message.
int CreateDownloadFile(const std::u16string& folder, const std::u16string& name, std::u16string& path)
{
    std::u16string base = folder;
    while (base.size() > 1 && base.back() == u'/')
        base.pop_back();
    size_t dot = name.find_last_of(u'.');
    // A dot at the start doesn't begin an extension. "setup.bin" is retried as "setup (1).bin",
    // but ".setup" as ".setup (1)".
    std::u16string stem = dot == std::u16string::npos || dot == 0 ? name : name.substr(0, dot);
    std::u16string ext = dot == std::u16string::npos || dot == 0 ? u"" : name.substr(dot);
    for (int n = 0; n < 1000; ++n) {
        std::u16string candidate = n == 0 ? name : stem + u" (" + win::Utf8ToUtf16(std::to_string(n)) + u")" + ext;
        std::u16string full = base + u"/" + candidate;
        std::string p = win::Utf16ToUtf8(full);
        // O_EXCL makes the test for an existing file and the creation one step, so a file already
        // there is never overwritten, and a link under that name isn't followed. Mode 0600 keeps
        // the file to its user.
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            path = full;
            return fd;
        }
        // Only a taken name is worth another number; a missing folder or lacking permission would
        // fail the same way each time.
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

CUpdateDownload::CUpdateDownload(std::u16string address, std::u16string folder, DWORD build)
    : m_address(std::move(address)),
      m_folder(std::move(folder)),
      m_build(build)
{}

CUpdateDownload::~CUpdateDownload()
{
    Cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void CUpdateDownload::Start()
{
    // The thread stays joinable after its run, so an object downloads once and a later call does
    // nothing.
    if (m_running || m_thread.joinable())
        return;
    m_cancel = false;
    m_done = false;
    // Set before the thread exists, so a poll right after Start doesn't take the download for
    // finished.
    m_running = true;
    m_thread = std::thread([this] { Run(); });
}

void CUpdateDownload::CloseRequest()
{
    // Cancel and the end of Run can both get here. Clearing the handle under the lock makes sure
    // it is closed once.
    std::lock_guard lk(m_lock);
    if (m_request) {
        InternetCloseHandle(static_cast<HINTERNET>(m_request));
        m_request = nullptr;
    }
}

void CUpdateDownload::Cancel()
{
    if (!m_running)
        return;
    // Set before the handle is closed, so that the read this breaks off is seen as a cancel and
    // not reported as an error.
    m_cancel = true;
    // A read that waits on a silent server ends now, not with its time-out.
    CloseRequest();
}

int CUpdateDownload::Percent() const
{
    // Stays 0 until the length is known. With 32768 of 131072 bytes received, the result is 25.
    ULONGLONG total = m_total;
    return total ? static_cast<int>(m_received * 100 / total) : 0;
}

std::u16string CUpdateDownload::Error() const
{
    std::lock_guard lk(m_lock);
    return m_error;
}

std::u16string CUpdateDownload::Path() const
{
    std::lock_guard lk(m_lock);
    return m_path;
}

void CUpdateDownload::Fail(const std::u16string& text)
{
    // Keeps the first text, which is closest to the cause.
    std::lock_guard lk(m_lock);
    if (m_error.empty())
        m_error = text;
}

void CUpdateDownload::Run()
{
    HINTERNET session = InternetOpenW(u"AutoUpdate", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET request = nullptr;
    int fd = -1;
    std::u16string path;
    bool complete = false;
    do {
        if (!session) {
            Fail(net::ErrorText(GetLastError()));
            break;
        }
        request = InternetOpenUrlW(session, m_address.c_str(), nullptr, 0,
                                   INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
        if (!request) {
            if (!m_cancel)
                Fail(net::ErrorText(GetLastError()));
            break;
        }
        {
            // From here on Cancel can close the request. A cancel before this point finds no
            // handle, and the flag stops the read loop instead.
            std::lock_guard lk(m_lock);
            m_request = request;
        }
        DWORD status = 0, size = sizeof(status);
        if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
            Fail(net::ErrorText(GetLastError()));
            break;
        }
        if (status < 200 || status > 299) {
            // An error page is not the update.
            Fail(win::Utf8ToUtf16("The server answered " + std::to_string(status) + " instead of the update."));
            break;
        }
        ULONGLONG length = 0;
        size = sizeof(length);
        if (!HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER64, &length, &size, nullptr))
            break; // no length: cancelled without a message
        m_total = length > 65535 ? length : 65536;
        fd = CreateDownloadFile(m_folder, SafeDownloadName(m_address, m_build), path);
        if (fd < 0) {
            Fail(u"Cannot create the file in " + m_folder + u": " + ErrnoText(errno));
            break;
        }
        {
            std::lock_guard lk(m_lock);
            m_path = path;
        }
        std::vector<char> block(kBlock);
        bool failed = false;
        while (!m_cancel) {
            DWORD got = 0;
            if (!InternetReadFile(request, block.data(), kBlock, &got)) {
                if (!m_cancel)
                    Fail(net::ErrorText(GetLastError()));
                failed = true;
                break;
            }
            if (got == 0)
                break;
            // A write may take only part of the block, so the rest is offered again from off.
            for (DWORD off = 0; off < got;) {
                ssize_t n = ::write(fd, block.data() + off, got - off);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    Fail(u"Cannot write " + path + u": " + ErrnoText(n < 0 ? errno : ENOSPC));
                    failed = true;
                    break;
                }
                off += static_cast<DWORD>(n);
            }
            if (failed)
                break;
            m_received += got;
        }
        if (failed || m_cancel)
            break;
        // Forces the data to the disk, so that a late write error still counts against the
        // download.
        if (::fsync(fd) != 0) {
            Fail(u"Cannot write " + path + u": " + ErrnoText(errno));
            break;
        }
        // A connection that closes early can look like a normal end of data; only the announced
        // length shows that bytes are missing.
        if (m_received != length) {
            Fail(win::Utf8ToUtf16("The download ended after " + std::to_string(m_received.load()) + " of " +
                                  std::to_string(length) + " bytes."));
            break;
        }
        complete = true;
    } while (false);
    // Closing can report a write error too. It matters only if the file had counted as complete,
    // since otherwise it is removed anyway.
    if (fd >= 0 && ::close(fd) != 0 && complete) {
        Fail(u"Cannot write " + path + u": " + ErrnoText(errno));
        complete = false;
    }
    if (!complete && !path.empty()) {
        ::unlink(win::Utf16ToUtf8(path).c_str());
        std::lock_guard lk(m_lock);
        m_path.clear();
    }
    CloseRequest();
    if (session)
        InternetCloseHandle(session);
    // The outcome is set before m_running is cleared, because the dialog's timer reads Done as
    // soon as Running turns false. In reverse order, a finished download could be taken for a
    // failed one.
    if (complete)
        m_done = true;
    else
        m_cancel = true;
    m_running = false;
}

} // namespace harmolith
