/*
 * Passes each audio block through the transforms in the order they were added, then writes the
 * result to the target writer. Without a target, every call but AddTransform and SetTargetWriter
 * fails with E_FAIL. SetFormat hands the transforms and the target the same format, so it belongs
 * after the last AddTransform and before the first block.
 */
#include "ProcessWriter.h"

#include "Zezevezovi5.h"

namespace engine {

CProcessWriter::CProcessWriter() = default;

STDMETHODIMP CProcessWriter::SetTargetWriter(IUnknown* punkTransform)
{
    if (punkTransform == m_targetObject.p)
        return m_target ? S_OK : E_FAIL;
    m_targetObject = CComPtr<IUnknown>(punkTransform);
    m_target = nullptr;
    if (punkTransform)
        punkTransform->QueryInterface(IID_IAudioWriter, reinterpret_cast<void**>(&m_target));
    // Keeps both pointers set or both null, so a refused object is queried again if it is passed
    // again.
    if (!m_target)
        m_targetObject = nullptr;
    return m_target ? S_OK : E_FAIL;
}

STDMETHODIMP CProcessWriter::AddTransform(IUnknown* punkTransform)
{
    if (!punkTransform)
        return E_POINTER;
    m_transforms.emplace_back(punkTransform);
    return S_OK;
}

STDMETHODIMP CProcessWriter::SetFormat(LONG nSamplesPerSec, SHORT nChannels)
{
    if (!m_target)
        return E_FAIL;
    for (auto& t : m_transforms)
        if (auto transform = CComQIPtr<IAudioTransform>(t))
            transform->Initialize(nSamplesPerSec, nChannels);
    return m_target->SetFormat(nSamplesPerSec, nChannels);
}

STDMETHODIMP CProcessWriter::OpenDevice() { return m_target ? m_target->OpenDevice() : E_FAIL; }

STDMETHODIMP CProcessWriter::QueryIsReady(LONG* pbReady) { return m_target ? m_target->QueryIsReady(pbReady) : E_FAIL; }

STDMETHODIMP CProcessWriter::WriteAudio(SAFEARRAY* psaAudioData)
{
    if (!m_target)
        return E_FAIL;
    SAFEARRAY* current = psaAudioData;
    // The caller's array is never destroyed here; arrays made by transforms are. With two that
    // each return a new array, the first output is destroyed once the second exists, the second
    // after the write. A null or unchanged output leaves the current block in use.
    for (auto& t : m_transforms) {
        auto transform = CComQIPtr<IAudioTransform>(t);
        if (!transform)
            continue;
        SAFEARRAY* output = nullptr;
        transform->Transform(current, &output);
        if (output && output != current) {
            if (current != psaAudioData)
                SafeArrayDestroy(current);
            current = output;
        }
    }
    const HRESULT hr = m_target->WriteAudio(current);
    if (current != psaAudioData)
        SafeArrayDestroy(current);
    return hr;
}

STDMETHODIMP CProcessWriter::CloseDevice()
{
    if (!m_target)
        return E_FAIL;
    // The tail must reach the target before it closes.
    if (!m_transforms.empty()) {
        if (auto last = CComQIPtr<IAudioTransform>(m_transforms.back())) {
            SAFEARRAY* tail = nullptr;
            last->GetEndOfStream(&tail);
            if (tail) {
                m_target->WriteAudio(tail);
                SafeArrayDestroy(tail);
            }
        }
    }
    return m_target->CloseDevice();
}

} // namespace engine
