// Input: the persisted state of the transform wrapper filter (its class id, then the wrapped
// transform's settings), as a graph file or the editor's chain stores it. It is loaded into a
// wrapper around the framework's gain transform; whatever loads, the wrapper saves again and
// the transform still processes a block.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "AudioArray.h"
#include "transformstest/TestTransforms.h"
#include "TransformWrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HRESULT hr = S_OK;
    CUnknown* object = fernlace::CTransformWrapper::CreateInstance(nullptr, &hr);
    if (object == nullptr)
        return 0;
    object->NonDelegatingAddRef();
    CComPtr<IPersistStream> persist;
    CComPtr<IAudioTransformWrapper> wrapper;
    CComPtr<IAudioTransform> gain;
    object->NonDelegatingQueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
    object->NonDelegatingQueryInterface(IID_IAudioTransformWrapper, reinterpret_cast<void**>(&wrapper));
    // A failure leaves gain null, which the check below stops on.
    (void)com::atl::CreateInstance<CGainTransform>(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&gain));
    if (persist == nullptr || wrapper == nullptr || gain == nullptr)
        std::abort();
    gain->Initialize(44100, 2);
    wrapper->SetTransform(gain);
    if (CComPtr<IStream> in; SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &in))) {
        ULONG written = 0;
        if (size)
            in->Write(data, static_cast<ULONG>(size), &written);
        LARGE_INTEGER zero{};
        in->Seek(zero, STREAM_SEEK_SET, nullptr);
        if (SUCCEEDED(persist->Load(in))) {
            if (CComPtr<IStream> out; SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &out)))
                persist->Save(out, TRUE);
        }
    }
    std::vector<float> audio(2 * 1024, 0.25f);
    SAFEARRAY* block = CreateAudioArray(static_cast<LONG>(audio.size()), audio.data());
    SAFEARRAY* result = nullptr;
    gain->Transform(block, &result);
    SafeArrayDestroy(result);
    SafeArrayDestroy(block);
    wrapper->SetTransform(nullptr);
    // The object's own reference goes last, after every interface taken from it.
    gain.Release();
    wrapper.Release();
    persist.Release();
    object->NonDelegatingRelease();
    return 0;
}
