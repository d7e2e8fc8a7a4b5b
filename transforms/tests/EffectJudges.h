// Running an effect from the library and the outside tools that judge it: sox makes
// the input, ffmpeg, sox or numpy/scipy (effect_judge.py) make the reference.
#pragma once

#include "AudioArray.h"
#include "Zezevezovi5.h"
#include "com/atl/base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace judge {

// One reference, created through the library's class factory by CLSID.
inline CComPtr<IAudioTransform> CreateEffect(REFCLSID clsid)
{
    // Loaded once, on the first call, and never closed, so the code of the effects stays mapped
    // while tests hold them. A failed load is remembered too: later calls return null without
    // trying again. RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a
    // test.
    static void* library = dlopen(TRANSFORMS_SERVER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
    auto get = reinterpret_cast<GetClassObjectFn>(dlsym(library, "DllGetClassObject"));
    CComPtr<IClassFactory> factory;
    // The test of get comes first, so a library without the export returns null before the pointer
    // is called.
    if (!get || FAILED(get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        return nullptr;
    CComPtr<IAudioTransform> t;
    // The result is not examined here; t starts out null, so the caller checks the returned
    // pointer before using it.
    factory->CreateInstance(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&t));
    factory.Release();
    return t;
}

// A fresh folder for one test's files, removed with the object.
class TempDir {
public:
    TempDir()
    {
        // A writable array, not a pointer to a literal, because mkdtemp replaces the six X
        // characters in place with the name it made.
        char pattern[] = "/tmp/harmolith-fx-XXXXXX";
        // Throwing from the constructor means the destructor does not run, so no removal is tried
        // for a folder that was never made.
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp");
        m_path = pattern;
    }
    // Removes the folder with its contents, so results must be read into memory before the object
    // goes out of scope.
    ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    // Only builds the path; the file is created by whoever writes to it, and the same name gives
    // the same file again.
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs the command through the shell and returns its output with the error text mixed in. A
// failure throws, so a missing or failing tool stops the test instead of leaving it with no
// reference to compare.
inline std::string Run(const std::string& command)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::string output;
    char buffer[512];
    // Reads to the end before pclose, so the command cannot stall on a full pipe. Lines longer
    // than 511 characters arrive in pieces and are joined again.
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    // Zero means a normal exit with code 0. A shell that cannot find the tool exits with 127 and
    // so lands here too.
    if (pclose(pipe) != 0)
        throw std::runtime_error("failed: " + command + "\n" + output);
    return output;
}

// Bare 4-byte floats in the machine's byte order, with no header: two stereo frames make 16 bytes.
// Rate and channel count must therefore be told to each tool that reads the file.
inline void WriteRaw(const std::string& path, const std::vector<float>& samples)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
}

inline std::vector<float> ReadRaw(const std::string& path)
{
    // Opened at the end so that tellg gives the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error("missing " + path);
    const auto bytes = static_cast<std::size_t>(in.tellg());
    // Whole samples only: 18 bytes give 4 floats and the last 2 bytes are dropped.
    std::vector<float> v(bytes / 4);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
    return v;
}

// sox applies format options to the file name that follows them, so this text goes directly before
// each raw file's path.
inline std::string RawFormat(int rate, int channels)
{
    return "-r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 32 -e floating-point -t raw";
}

// sox-made stereo test signals, repeatable (-R): "noise" (white, within +-0.5) or
// "sines" (two tones within +-0.8).
inline std::vector<float> SoxSignal(const TempDir& dir, const std::string& kind, double seconds, int rate = 44100,
                                    int channels = 2)
{
    const std::string path = dir.File(kind + ".raw");
    // Any kind other than "noise" gets the sines. The duration is printed with six decimals, so
    // 0.5 becomes 0.500000.
    std::string synth = kind == "noise" ? "synth " + std::to_string(seconds) + " whitenoise vol 0.5"
                                        : "synth " + std::to_string(seconds) + " sine 440 sine 1250 vol 0.8";
    Run("sox -R -n " + RawFormat(rate, channels) + " '" + path + "' " + synth);
    return ReadRaw(path);
}

inline std::vector<float> Ffmpeg(const TempDir& dir, const std::vector<float>& input, int rate, int channels,
                                 const std::string& filter)
{
    // Fixed names: a second call with the same folder overwrites the first call's files, which -y
    // allows without a question.
    const std::string in = dir.File("ffmpeg-in.raw"), out = dir.File("ffmpeg-out.raw");
    WriteRaw(in, input);
    // The filter stands in double quotes, so it may contain single quotes, but the shell still
    // expands a dollar sign in it.
    Run("ffmpeg -nostdin -v error -y -f f32le -ar " + std::to_string(rate) + " -ac " + std::to_string(channels) +
        " -i '" + in + "' -af \"" + filter + "\" -f f32le -c:a pcm_f32le '" + out + "'");
    return ReadRaw(out);
}

inline std::vector<float> Sox(const TempDir& dir, const std::vector<float>& input, int rate, int channels,
                              const std::string& effect, int outChannels = -1)
{
    const std::string in = dir.File("sox-in.raw"), out = dir.File("sox-out.raw");
    WriteRaw(in, input);
    // A negative outChannels keeps the input's channel count; another value makes sox convert to
    // that many. The effect text is not quoted, so its words reach sox as separate arguments.
    Run("sox -R " + RawFormat(rate, channels) + " '" + in + "' " +
        RawFormat(rate, outChannels < 0 ? channels : outChannels) + " '" + out + "' " + effect);
    return ReadRaw(out);
}

// numpy/scipy: effect_judge.py <what> <in> <out> args...
inline std::vector<float> Numpy(const TempDir& dir, const std::vector<float>& input, const std::string& what,
                                const std::string& args)
{
    const std::string in = dir.File("np-in.raw"), out = dir.File("np-out.raw");
    WriteRaw(in, input);
    // The leading std::string is needed because two string literals cannot be joined with +.
    Run(std::string(TRANSFORMS_PYTHON3) + " " + TRANSFORMS_TEST_DIR + "/effect_judge.py " + what + " '" + in + "' '" +
        out + "' " + args);
    return ReadRaw(out);
}

// Our effect over the input in the editor's blocks of 16384 frames.
inline std::vector<float> Process(IAudioTransform* t, const std::vector<float>& input, int channels,
                                  std::size_t blockFrames = 16384)
{
    std::vector<float> out;
    out.reserve(input.size());
    // Counted in samples, not frames: 16384 stereo frames are 32768 samples. An input of 80000
    // samples then goes through as 32768, 32768 and 14464.
    const std::size_t step = blockFrames * static_cast<std::size_t>(channels);
    for (std::size_t at = 0; at < input.size(); at += step) {
        const std::size_t n = std::min(step, input.size() - at);
        SAFEARRAY* in = CreateAudioArray(static_cast<LONG>(n), input.data() + at);
        SAFEARRAY* result = nullptr;
        // EXPECT_EQ and not ASSERT_EQ, which returns without a value and so cannot be used in a
        // function that returns a vector.
        EXPECT_EQ(t->Transform(in, &result), S_OK);
        // Without a result array the block's output is read from the input array.
        SAFEARRAY* source = result ? result : in;
        CAudioArrayAccess access(source);
        // Takes as many samples as the array holds, so the total may differ from the input's
        // length.
        out.insert(out.end(), access.Data(), access.Data() + access.Count());
        if (result)
            SafeArrayDestroy(result);
        SafeArrayDestroy(in);
    }
    return out;
}

// Counts samples, not frames. With count 0 the longer vector's tail is ignored, so a test that
// cares about length must compare sizes itself; a given count must not exceed either size.
inline double MaxAbsDiff(const std::vector<float>& a, const std::vector<float>& b, std::size_t count = 0)
{
    const std::size_t n = count ? count : std::min(a.size(), b.size());
    double m = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        m = std::max(m, std::fabs(static_cast<double>(a[i]) - b[i]));
    return m;
}

// The block GetParameters hands out, GetMaxSettingsLength bytes; empty when it fails.
inline std::vector<BYTE> BlockBytes(IAudioTransform* t)
{
    LONG n = 0;
    t->GetMaxSettingsLength(&n);
    BYTE* p = nullptr;
    std::vector<BYTE> out;
    if (SUCCEEDED(t->GetParameters(&p)) && p) {
        // The copy relies on the block being at least as long as GetMaxSettingsLength reported.
        out.assign(p, p + n);
        // The block belongs to the caller and came from the task allocator, so it is freed here
        // once copied.
        CoTaskMemFree(p);
    }
    return out;
}

// What WriteToStream writes, with its answer in hr.
inline std::vector<BYTE> StoredBytes(IAudioTransform* t, HRESULT& hr)
{
    CComPtr<IStream> stream;
    // TRUE ties the memory to the stream, which frees it at its last release.
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    hr = t->WriteToStream(stream);
    STATSTG stat{};
    // STATFLAG_NONAME leaves out the name, which the caller would otherwise have to free.
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    // Writing left the position at the end, where a read would return nothing.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    if (!bytes.empty())
        stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    return bytes;
}

// A stream holding bytes, read from the start.
inline CComPtr<IStream> StreamHolding(const std::vector<BYTE>& bytes)
{
    CComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    ULONG written = 0;
    if (!bytes.empty())
        stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
}

template <class B> void SetBlock(IAudioTransform* t, const B& block)
{
    // SetParameters takes a non-const pointer, so it gets a copy and the caller's block cannot
    // change.
    B copy = block;
    // A failed assertion returns from this helper only; the calling test goes on.
    ASSERT_EQ(t->SetParameters(reinterpret_cast<BYTE*>(&copy)), S_OK);
}

template <class B> B GetBlock(IAudioTransform* t)
{
    BYTE* p = nullptr;
    B b{};
    if (SUCCEEDED(t->GetParameters(&p)) && p) {
        // B must match the effect's block layout and be no larger than it, since sizeof b bytes
        // are read. On failure the caller gets the value-initialised B.
        std::memcpy(&b, p, sizeof b);
        CoTaskMemFree(p);
    }
    return b;
}

} // namespace judge
