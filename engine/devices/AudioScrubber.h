// CAudioScrubber: plays the grain its client keeps replacing, cross-faded with a sine window
// into a continuous stream, on a thread of its own.
//
// Thread: Start and Stop on the controlling thread; WriteBlock from any thread between them (the
// grain is swapped under a lock the scrubbing thread holds only to mix one half-block). Start
// and Stop size and clear the grain without that lock, so no WriteBlock may overlap them.
#pragma once

#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "ComSupport.h"

namespace engine {

class CAudioScrubber : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                       public IDispatchImpl<IAudioScrubber>,
                       public IProvideClassInfo2Impl<&CLSID_CAudioScrubber, nullptr> {
public:
    CAudioScrubber();
    ~CAudioScrubber();
    DECLARE_AGGREGATABLE(CAudioScrubber)
    BEGIN_COM_MAP(CAudioScrubber)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioScrubber)
    COM_INTERFACE_ENTRY(IAudioScrubber)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    STDMETHODIMP Start(IAudioWriter* pAudioWriter, LONG nSamplesInBlocks, LONG nSamplesPerSec,
                       SHORT nChannels) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP WriteBlock(SAFEARRAY* psaAudio) override;

private:
    void Scrub(std::stop_token stop);

    CComPtr<IAudioWriter> m_writer;
    LONG m_block = 0; // B, even
    LONG m_rate = 0;
    SHORT m_channels = 0;
    std::mutex m_lock;
    std::vector<float> m_current;
    std::jthread m_thread;
};

} // namespace engine
