// CProcessWriter: an IAudioWriter that runs every block through an ordered list of effect
// transforms and hands the result to a target writer. No thread, no audio of its own.
#pragma once

#include <vector>

#include "ComSupport.h"

namespace engine {

class CProcessWriter final : public ObjectBase, public DispatchOf<IProcessWriter>, public ClassInfoOf {
public:
    CProcessWriter();
    ENGINE_IUNKNOWN_METHODS

    STDMETHODIMP SetTargetWriter(IUnknown* punkTransform) override;
    STDMETHODIMP AddTransform(IUnknown* punkTransform) override;
    STDMETHODIMP WriteAudio(SAFEARRAY* psaAudioData) override;
    STDMETHODIMP OpenDevice() override;
    STDMETHODIMP CloseDevice() override;
    STDMETHODIMP SetFormat(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHODIMP QueryIsReady(LONG* pbReady) override;

private:
    std::vector<ComRef<IUnknown>> m_transforms;
    ComRef<IUnknown> m_targetObject;
    ComRef<IAudioWriter> m_target;
};

} // namespace engine
