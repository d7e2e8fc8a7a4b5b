// Playback and scrubbing of an edited audio: a real-time thread (below the sound server's level)
// that reads 40 ms blocks and writes them to the playback device, and 100 ms grains handed to the
// scrubber. Joined to CEditedAudio through its playback seam.
#pragma once

#include <atomic>
#include <memory>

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
        IAudioReader* reader = nullptr;
        IAudioWriter* writer = nullptr; // one reference, released by the thread
        std::atomic<LONGLONG> begin{0};
        std::atomic<LONGLONG> current{0};
        std::atomic<LONGLONG> end{0};
        std::atomic<bool> stop{false};
        std::atomic<bool> looped{false};
        std::atomic<ULONG> channelMask{0};
        LONG blockBytes = 0;
        std::atomic<bool> started{false};
        std::atomic<HRESULT> result{S_OK};
    };
    static DWORD WINAPI ThreadProc(LPVOID block);
    static void Run(ThreadBlock& block);
    HRESULT Start(IAudioWriter* writer, LONGLONG begin, LONGLONG end, LONG blockBytes, ULONG mask, bool looped);
    bool ThreadRunning() const;
    void CloseEndedThread();
    void WaitForThread();
    IAudioScrubber* Scrubber();

    CEditedAudio& m_audio;
    IAudioReader* m_reader;
    CComPtr<IAudioPlayback> m_device;
    ThreadBlock m_block;
    HANDLE m_thread = nullptr;
    CComPtr<IAudioScrubber> m_ownScrubber;
    bool m_scrubbing = false;
    ULONGLONG m_scrubHandle = 0;
    LONG m_scrubBlock = 0;
};

std::unique_ptr<IEditedAudioPlayback> CreateEditedAudioPlayback(CEditedAudio& audio);

} // namespace engine
