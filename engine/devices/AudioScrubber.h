// CAudioScrubber: plays the grain its client keeps replacing, cross-faded with a sine window
// into a continuous stream, on a thread of its own.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "ComSupport.h"

namespace engine {

class CAudioScrubber final : public ObjectBase, public DispatchOf<IAudioScrubber>, public ClassInfoOf {
public:
    CAudioScrubber();
    ~CAudioScrubber() override;
    ENGINE_IUNKNOWN_METHODS

    STDMETHODIMP Start(IAudioWriter* pAudioWriter, LONG nSamplesInBlocks, LONG nSamplesPerSec,
                       SHORT nChannels) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP WriteBlock(SAFEARRAY* psaAudio) override;

private:
    static DWORD WINAPI ThreadProc(LPVOID self);
    void Scrub();
    bool Running() const;

    ComRef<IAudioWriter> m_writer;
    LONG m_block = 0; // B, even
    LONG m_rate = 0;
    SHORT m_channels = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<float> m_current;
    HANDLE m_thread = nullptr;
};

} // namespace engine
