// Playback and scrubbing of an edited audio: a real-time thread (below the sound server's level)
// that reads 40 ms blocks and writes them to the playback device, and 100 ms grains handed to the
// scrubber. Joined to CEditedAudio through its playback seam.
//
// Thread: the document's (UI) thread calls everything; the playback thread only reads the
// audio through its own handle and writes the device (and, when the device fails, raises the
// stopped-playback event there, whose sink list the connection point locks), and is told to
// stop through its stop token. Play returns once the thread has started (or failed to), which it says through a
// promise, and stopping joins the thread: nothing waits by polling.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>

#include "ComSupport.h"
#include "EditedAudio.h"
#include "PlaybackHook.h"

namespace engine {

class CEditedAudioPlayback final : public IEditedAudioPlayback {
public:
    explicit CEditedAudioPlayback(CEditedAudio& audio);
    ~CEditedAudioPlayback() override;

    HRESULT Play(LONGLONG nBegin, LONGLONG nEnd, ULONG dwChannelMask, VARIANT_BOOL bLooped) override;
    HRESULT StopPlay() override;
    HRESULT GetPlayStatus(VARIANT_BOOL* pbPlaying, VARIANT_BOOL* pbDeviceLocked, LONGLONG* pnPosition) override;
    HRESULT SetPlaybackDevice(IAudioPlayback* pPlayback) override;
    HRESULT ModifyPlaySection(LONGLONG nBegin, LONGLONG nEnd) override;
    HRESULT ModifyPlayPosition(LONGLONG nPosition) override;
    HRESULT StartScrub() override;
    HRESULT SetScrubPosition(LONGLONG nPosition) override;
    HRESULT StopScrub() override;

    // The longest the thread waits for a device to play out its tail.
    static constexpr DWORD kDrainLimitMilliSecs = 10000;

private:
    struct ThreadBlock {
        // The audio is not counted: the playback ends before the audio goes.
        IAudioReader* reader = nullptr;
        CComPtr<IAudioWriter> writer;
        std::atomic<LONGLONG> begin{0};
        std::atomic<LONGLONG> current{0};
        std::atomic<LONGLONG> end{0};
        std::atomic<bool> looped{false};
        std::atomic<ULONG> channelMask{0};
        LONG blockBytes = 0;
        std::atomic<bool> running{false};
        std::atomic<HRESULT> result{S_OK};
        // Set by StopPlay before it breaks the device: the write failure that follows is asked for.
        std::atomic<bool> stopping{false};
        // Why the device did not open or stopped (its error info), and whether a write failed
        // without being asked to.
        CComPtr<IErrorInfo> error;
        bool deviceFailed = false;
        // Set once: S_OK when the first block can be read, or why the thread could not start.
        std::promise<HRESULT> started;
    };
    static void Run(ThreadBlock& block, std::stop_token stop);
    HRESULT Start(IAudioWriter* writer, LONGLONG begin, LONGLONG end, LONG blockBytes, ULONG mask, bool looped);
    bool ThreadRunning() const;
    void CloseEndedThread();
    void WaitForThread();
    IAudioScrubber* Scrubber();

    CEditedAudio& m_audio;
    IAudioReader* m_reader;
    CComPtr<IAudioPlayback> m_device;
    ThreadBlock m_block;
    std::jthread m_thread;
    CComPtr<IAudioScrubber> m_ownScrubber;
    bool m_scrubbing = false;
    ULONGLONG m_scrubHandle = 0;
    LONG m_scrubBlock = 0;
};

std::unique_ptr<IEditedAudioPlayback> CreateEditedAudioPlayback(CEditedAudio& audio);

} // namespace engine
