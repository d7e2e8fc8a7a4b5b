// The news control: reads a feed (NewsFeed.h) off the UI thread from a file:
// address or over http(s) (platform/net), shows one item at a time and raises event 1 with the
// item's address, kind and build when it is clicked. It never opens or runs an
// item itself: the host decides.
#include "HarmolithControls.h"
#include "HarmolithControls_events.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include <QFontMetrics>

#include "Buttons.h"
#include "ControlBase.h"
#include "controls/NewsFeed.h"
#if HARMOLITH_CONTROLS_HTTP
#include "net/wininet.h"
#endif
#include "win/strings.h"

namespace controls {

namespace {

// Posted by the feed worker with both parameters zero. The message is only a nudge, because the
// result waits in the FeedJob and TakeResult collects it from there.
constexpr UINT kFeedMessage = WM_APP + 0x318;

// One fetch. The worker owns a reference and never touches the control: it
// leaves the result here and posts a message, which a destroyed window never gets.
struct FeedJob {
    // Set once by Cancel and polled by the worker between its steps. It is atomic because the two
    // run on different threads without a common lock at those points.
    std::atomic<bool> cancelled{false};
    // Guards done and feed. It is separate from the control's lock_, and TakeResult never holds
    // both at once.
    std::mutex lock;
    // Becomes true under lock together with the stored feed, so a reader that sees it true also
    // sees the complete result.
    bool done = false;
    NewsFeed feed;
#if HARMOLITH_CONTROLS_HTTP
    // The request under way, so that abandoning the job ends a read blocked in it.
    std::mutex requestLock;
    // Guarded by requestLock. Whichever side finds it non-null closes it and sets it to null, so
    // the handle is closed exactly once, by Cancel or by the worker.
    HINTERNET request = nullptr;
#endif
    // The flag must be set before the handle is looked at. If the worker has not published its
    // request yet, Cancel finds null, and the worker then sees the flag right after publishing and
    // skips the read. If it has, closing the handle here ends a read that is blocked in it.
    void Cancel()
    {
        cancelled = true;
#if HARMOLITH_CONTROLS_HTTP
        std::lock_guard g(requestLock);
        if (request)
            InternetCloseHandle(request);
        request = nullptr;
#endif
    }
};

#if HARMOLITH_CONTROLS_HTTP
constexpr DWORD kNetTimeoutMs = 10000;
// Limits the whole body, while kNetTimeoutMs limits a single connect or receive. Without it a
// server that sends a few bytes at a time could keep the worker busy for as long as it liked.
constexpr auto kFetchDeadline = std::chrono::seconds(20);

// An http or https feed: status 200, at most one byte past the limit, within the deadline.
bool ReadHttpFeed(const std::u16string& url, FeedJob& job, std::string& out)
{
    HINTERNET session = InternetOpenW(u"Harmolith", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!session)
        return false;
    DWORD timeout = kNetTimeoutMs;
    InternetSetOptionW(session, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionW(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    bool ok = false;
    // The handle is not known to Cancel until this call returns, so cancelling during the connect
    // takes effect only afterwards. A job that is already cancelled opens nothing.
    HINTERNET request =
        job.cancelled ? nullptr
                      : InternetOpenUrlW(session, url.c_str(), nullptr, 0,
                                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI, 0);
    if (request) {
        {
            std::lock_guard g(job.requestLock);
            job.request = request;
        }
        DWORD status = 0, size = sizeof status;
        // cancelled is tested again here, after the request was published, to catch a Cancel that
        // ran before there was a handle to close.
        if (!job.cancelled &&
            HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) &&
            status == HTTP_STATUS_OK) {
            const auto start = std::chrono::steady_clock::now();
            char buf[8192];
            ok = true;
            // The loop goes on while the size is at or below the limit, so an oversized body
            // leaves it with more than kMaxFeedBytes bytes and ParseNewsFeed refuses it as a whole
            // instead of reading a cut-off feed.
            while (!job.cancelled && out.size() <= kMaxFeedBytes) {
                DWORD got = 0;
                // The clock is checked after each read, so one blocked read can pass the deadline
                // by its own receive timeout before the fetch fails.
                if (!InternetReadFile(request, buf, sizeof buf, &got) ||
                    std::chrono::steady_clock::now() - start > kFetchDeadline) {
                    ok = false;
                    break;
                }
                // A successful read of zero bytes is the end of the body, and ok stays true.
                if (got == 0)
                    break;
                out.append(buf, got);
            }
        }
        // Cancel may have closed the handle already and left null here, so the test and the close
        // have to share the lock.
        std::lock_guard g(job.requestLock);
        if (job.request)
            InternetCloseHandle(job.request);
        job.request = nullptr;
    }
    InternetCloseHandle(session);
    // A job cancelled after its last read still reports failure, even though out may hold the
    // whole body.
    return ok && !job.cancelled;
}
#endif

// The feed's bytes, at most one past the limit so an oversized feed is seen as such.
bool ReadFileFeed(const std::string& path, std::string& out)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO. O_CLOEXEC
    // keeps the descriptor out of programs the process starts.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
        // Checked after the append, so out may end above the limit. That excess is what tells
        // ParseNewsFeed the file was too big.
        if (out.size() > kMaxFeedBytes)
            break;
    }
    close(fd);
    return true;
}

bool StartsNoCase(std::u16string_view s, std::u16string_view p)
{
    return s.size() >= p.size() && SameName(s.substr(0, p.size()), p);
}

bool FetchFeed(const std::u16string& address, [[maybe_unused]] FeedJob& job, std::string& bytes)
{
    if (StartsNoCase(address, u"file:")) {
        std::u16string path = address.substr(5);
        if (StartsNoCase(path, u"//"))
            path = path.substr(2);
        return !path.empty() && path[0] == u'/' && ReadFileFeed(win::Utf16ToUtf8(path), bytes);
    }
#if HARMOLITH_CONTROLS_HTTP
    if (StartsNoCase(address, u"http://") || StartsNoCase(address, u"https://"))
        return ReadHttpFeed(address, job, bytes);
#endif
    return false;
}

} // namespace

// Keeps three linked pieces of state under lock_: items_ as fetched, visible_ as filtered for the
// build, and current_ as an index into visible_. Results pass from the worker through job_ to
// TakeResult, which runs from the window's message or from WindowCreated. Both events are raised
// after lock_ is released, so a handler may call back into the control.
class CNews : public CControl<CNews, &CLSID_News, &DIID__INewsEvents>,
              public IDispatchImpl<INewsControl>,
              public IConnectionPointContainerImpl<CNews>,
              public CProxy_INewsEvents<CNews> {
public:
    BEGIN_COM_MAP(CNews)
    COM_INTERFACE_ENTRY(INewsControl)
    COM_INTERFACE_ENTRY2(IDispatch, INewsControl)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    CONTROL_COM_ENTRIES()
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CNews)
    CONNECTION_POINT_ENTRY(DIID__INewsEvents)
    END_CONNECTION_POINT_MAP()

    ~CNews() override { Abandon(); }

    // An address over 2048 UTF-16 units is refused before anything changes. Otherwise the old
    // fetch is cancelled and the list is emptied at once, so the control shows nothing until the
    // new feed arrives. An empty address stops there and simply clears the control.
    STDMETHOD(SetFeedAddress)(BSTR address) override
    {
        std::u16string a = FromBstr(address);
        if (a.size() > 2048)
            return E_INVALIDARG;
        Abandon();
        std::shared_ptr<FeedJob> job = std::make_shared<FeedJob>();
        {
            std::lock_guard g(lock_);
            address_ = a;
            items_.clear();
            visible_.clear();
            current_ = -1;
            // From here on a result of the earlier job is ignored, since TakeResult compares job_
            // with the job it read from.
            job_ = job;
        }
        RequestRepaint();
        if (a.empty())
            return S_OK;
        // Read here because the worker must not touch the control. It may be null when no window
        // exists yet, and then nothing is posted.
        HWND target = Hwnd();
        try {
            // Everything is captured by value, and the thread is detached, so the job, address and
            // handle stay valid for the worker even if the control is destroyed first.
            std::thread([job, a, target] {
                std::string bytes;
                NewsFeed feed;
                if (FetchFeed(a, *job, bytes))
                    feed = ParseNewsFeed(bytes);
                {
                    // The result is stored before the message is posted, so the handler finds done
                    // already true.
                    std::lock_guard g(job->lock);
                    job->feed = std::move(feed);
                    job->done = true;
                }
                if (!job->cancelled && target)
                    PostMessageW(target, kFeedMessage, 0, 0);
            }).detach();
        } catch (const std::system_error&) {
            // std::thread throws this when no thread can be started. The new address and the empty
            // list stay in place.
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    STDMETHOD(GetItemCount)(LONG* count) override
    {
        if (count == nullptr)
            return E_POINTER;
        // Counts the visible items, not the fetched ones. Every index in this interface is a
        // position in visible_ and can mean another item after SetBuildNumber.
        std::lock_guard g(lock_);
        *count = static_cast<LONG>(visible_.size());
        return S_OK;
    }
    STDMETHOD(GetItemName)(LONG index, BSTR* name) override
    {
        if (name == nullptr)
            return E_POINTER;
        *name = nullptr;
        std::lock_guard g(lock_);
        if (index < 0 || static_cast<std::size_t>(index) >= visible_.size())
            return E_INVALIDARG;
        *name = AllocBstr(visible_[static_cast<std::size_t>(index)].title);
        return S_OK;
    }
    STDMETHOD(GetCurrentItem)(LONG* index) override
    {
        if (index == nullptr)
            return E_POINTER;
        std::lock_guard g(lock_);
        *index = current_;
        return S_OK;
    }
    // An index outside the visible items is refused and the current one stays. That includes -1,
    // so a host cannot use it to blank the control.
    STDMETHOD(ShowItem)(LONG index) override
    {
        {
            std::lock_guard g(lock_);
            if (index < 0 || static_cast<std::size_t>(index) >= visible_.size())
                return E_INVALIDARG;
            current_ = index;
        }
        RequestRepaint();
        return S_OK;
    }
    // Filters the items already fetched again, with no new fetch. Going from build 119 to 120
    // hides an Update item for build 120, while one for 121 stays.
    STDMETHOD(SetBuildNumber)(LONG build) override
    {
        {
            std::lock_guard g(lock_);
            build_ = build;
            Refilter();
        }
        RequestRepaint();
        return S_OK;
    }

protected:
    const char* KindName() const override { return "news control"; }
    InitResult ApplyInit(std::u16string_view name, std::u16string_view value) override
    {
        // Only stores the number. It takes effect at the next Refilter, which TakeResult runs when
        // a feed arrives.
        if (SameName(name, u"Build"))
            return InitInt(value, 0, 0x7FFFFFFF, build_);
        return ControlWindow::ApplyInit(name, value);
    }
    void WindowCreated() override
    {
        // A fetch started before the window existed had nowhere to post.
        TakeResult();
    }
    void WindowDestroying() override { Abandon(); }
    bool Message(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        // A late message from an abandoned job does no harm, because TakeResult looks only at the
        // current job and returns if that one is not done.
        if (msg == kFeedMessage) {
            TakeResult();
            result = 0;
            return true;
        }
        if (msg == WM_SETCURSOR) {
            bool any;
            {
                std::lock_guard g(lock_);
                any = current_ >= 0;
            }
            if (any) {
                ::SetCursor(LoadCursorW(nullptr, IDC_HAND));
                // A TRUE result with the message marked as handled keeps default processing from
                // putting the class cursor back.
                result = TRUE;
                return true;
            }
            return false;
        }
        bool enabled;
        {
            std::lock_guard g(lock_);
            enabled = current_ >= 0;
        }
        bool handled = false;
        if (clicks_.Feed(Hwnd(), msg, wp, lp, enabled, handled)) {
            NewsItem item;
            {
                std::lock_guard g(lock_);
                // lock_ was released since enabled was computed, so the index is checked again
                // before it is used.
                if (current_ < 0 || static_cast<std::size_t>(current_) >= visible_.size())
                    return handled;
                // Copied so that the event can be raised without the lock and without pointing
                // into a list that may be replaced meanwhile.
                item = visible_[static_cast<std::size_t>(current_)];
            }
            CComBSTR address, kind;
            address.Attach(AllocBstr(item.address));
            kind.Attach(AllocBstr(item.kind));
            Fire_ItemClicked(address, kind, item.build);
        }
        return handled;
    }
    void Paint(QPainter& p, const QRect& rc) override
    {
        // Held for the whole paint because item below is a reference into visible_.
        std::lock_guard g(lock_);
        QFont f = p.font();
        f.setPixelSize(12);
        p.setFont(f);
        if (current_ < 0 || static_cast<std::size_t>(current_) >= visible_.size())
            return;
        const NewsItem& item = visible_[static_cast<std::size_t>(current_)];
        QFont bold = f;
        bold.setBold(true);
        QFontMetrics bm(bold);
        QString kind = ToQString(item.kind);
        int kw = bm.horizontalAdvance(kind) + 10;
        // Centres the badge vertically with 2 pixels above and below the text. In a strip 24 high
        // with a font height of 14, the badge is 18 high and starts (24 - 14 - 4) / 2 = 3 pixels
        // down.
        QRect badge(rc.left() + 2, rc.top() + (rc.height() - bm.height() - 4) / 2, kw, bm.height() + 4);
        // Exact comparison is enough because ParseNewsFeed writes each kind in one fixed spelling.
        // Whatever is neither Update nor Offer gets the last colour.
        QColor kc = item.kind == u"Update"  ? QColor(200, 80, 40)
                    : item.kind == u"Offer" ? QColor(60, 140, 60)
                                            : QColor(40, 90, 160);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kc);
        p.drawRoundedRect(badge, 3, 3);
        p.setFont(bold);
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter, kind);
        p.setFont(f);
        p.setPen(QColor(20, 60, 140));
        QRect text(badge.right() + 8, rc.top(), rc.right() - badge.right() - 10, rc.height());
        QFontMetrics fm(f);
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(ToQString(item.title), Qt::ElideRight, text.width()));
    }

private:
    // Call with lock_ held. It keeps the current index while that still fits, otherwise goes back
    // to the first item: index 4 with three items left becomes 0, and an empty list gives -1. The
    // first feed to arrive moves -1 to 0.
    void Refilter()
    {
        visible_ = VisibleItems(items_, build_);
        if (current_ >= static_cast<LONG>(visible_.size()))
            current_ = visible_.empty() ? -1 : 0;
        if (current_ < 0 && !visible_.empty())
            current_ = 0;
    }
    // Takes the job out under lock_ but cancels it after the release, so lock_ is not held while a
    // request is being closed. With no job it does nothing, so repeated calls from the window's
    // end and the destructor are fine.
    void Abandon()
    {
        std::shared_ptr<FeedJob> job;
        {
            std::lock_guard g(lock_);
            job.swap(job_);
        }
        if (job)
            job->Cancel();
    }
    // Works in three steps: take a reference to the current job, move its feed out under the job's
    // own lock, then install it under lock_. If there is no job or it is not done, the state stays
    // as it is.
    void TakeResult()
    {
        std::shared_ptr<FeedJob> job;
        {
            std::lock_guard g(lock_);
            job = job_;
        }
        if (!job)
            return;
        NewsFeed feed;
        {
            std::lock_guard g(job->lock);
            if (!job->done)
                return;
            feed = std::move(job->feed);
        }
        LONG count;
        {
            std::lock_guard g(lock_);
            // SetFeedAddress or Abandon may have run while no lock was held. The result then
            // belongs to an old address and is dropped.
            if (job_ != job)
                return;
            job_.reset();
            // A failed fetch or an invalid feed counts as an empty list, and an empty list raises
            // no event.
            items_ = feed.valid ? feed.items : std::vector<NewsItem>();
            Refilter();
            count = static_cast<LONG>(visible_.size());
        }
        RequestRepaint();
        if (count > 0)
            Fire_ItemsLoaded(static_cast<SHORT>(count));
    }

    std::u16string address_;
    long build_ = 0;
    std::vector<NewsItem> items_;
    // Derived from items_ and build_. Rebuild it with Refilter whenever either changes, or the
    // indexes handed to hosts no longer match the filter.
    std::vector<NewsItem> visible_;
    LONG current_ = -1;
    // Non-null from SetFeedAddress until the result is taken or the fetch is abandoned.
    std::shared_ptr<FeedJob> job_;
    ClickTracker clicks_;
};

OBJECT_ENTRY_AUTO(CLSID_News, CNews)

} // namespace controls
