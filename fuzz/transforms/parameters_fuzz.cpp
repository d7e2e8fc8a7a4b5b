// Feeds the input as a stored parameter block (through ReadFromStream and through
// SetParameters) to every transform class the library builds and to the framework's
// gain test transform, then runs a block of audio through it. A short stream must be
// refused, any full block accepted or clamped.
#include "AudioArray.h"
#include "ServerModule.h"
#include "transformstest/TestTransforms.h"
#include "TransformClasses.h"
#include "com/atl/object.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Exercise(IAudioTransform* t, const std::uint8_t* data, std::size_t size)
{
    t->Initialize(44100, 2);
    t->Reset();
    LONG length = 0;
    if (FAILED(t->GetMaxSettingsLength(&length)) || length < 0)
        std::abort();

    CComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)))
        return;
    ULONG written = 0;
    if (size)
        stream->Write(data, static_cast<ULONG>(size), &written);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    const HRESULT read = t->ReadFromStream(stream);
    stream.Release();
    if (size < static_cast<std::size_t>(length) && SUCCEEDED(read))
        std::abort(); // a short block must never be taken

    std::vector<BYTE> block(static_cast<std::size_t>(length) + 1, 0);
    std::memcpy(block.data(), data, std::min(size, block.size() - 1));
    t->SetParameters(block.data());

    std::vector<float> audio(2 * 4096);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = std::sin(0.01f * static_cast<float>(i));
    SAFEARRAY* in = CreateAudioArray(static_cast<LONG>(audio.size()), audio.data());
    SAFEARRAY* out = nullptr;
    t->Transform(in, &out);
    SafeArrayDestroy(out);
    SafeArrayDestroy(in);
    SAFEARRAY* tail = nullptr;
    t->GetEndOfStream(&tail);
    SafeArrayDestroy(tail);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (CComPtr<IAudioTransform> gain; SUCCEEDED(
            com::atl::CreateInstance<CGainTransform>(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&gain))))
        Exercise(gain, data, size);
    const auto& module = CZezevezovi5Module::Instance();
    for (const auto& cls : kTransformClasses) {
        if (cls.kind != TransformClassKind::Transform)
            continue;
        CComPtr<IClassFactory> factory;
        if (FAILED(module.GetClassObject(*cls.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
            continue;
        CComPtr<IAudioTransform> t;
        factory->CreateInstance(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&t));
        factory.Release();
        if (!t)
            continue; // registered, built by its own effect's work
        Exercise(t, data, size);
    }
    return 0;
}
