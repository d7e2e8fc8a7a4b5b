// What the document and view tests share: Qt offscreen, the build's machine hive (engine,
// media layer and import filters registered), files made by sox and read back by sox, the
// message boxes the code shows, and a document's samples read through its edited audio.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "document/AudioDoc.h"
#include "app/HarmolithApp.h"
#include "afx/modal.h"
#include "com/atl/base.h"
#include "com/com.h"
#include "win/strings.h"

namespace doctest {

namespace fs = std::filesystem;

inline int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

// Interleaved float samples of a file as sox decodes it.
inline std::vector<float> SoxSamples(const std::string& path)
{
    std::string raw = path + ".f32";
    EXPECT_EQ(Shell("sox '" + path + "' -t f32 '" + raw + "'"), 0);
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> v;
    float f;
    while (in.read(reinterpret_cast<char*>(&f), sizeof f))
        v.push_back(f);
    std::remove(raw.c_str());
    return v;
}

// Every sample a reader gives, read in one block from its start.
inline std::vector<float> ReadAll(IAudioReader* r)
{
    std::vector<float> out;
    if (!r)
        return out;
    LONG rate = 0;
    SHORT ch = 0;
    LONGLONG n = 0;
    r->GetFormat(&rate, &ch);
    r->GetSampleCount(&n);
    if (n > 0 && ch > 0) {
        SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n * ch));
        ULONGLONG h = 0;
        r->OpenDevice(&h);
        r->Seek(h, 0);
        r->ReadAudio(h, sa);
        r->CloseDevice(h);
        float* d = nullptr;
        SafeArrayAccessData(sa, reinterpret_cast<void**>(&d));
        out.assign(d, d + n * ch);
        SafeArrayUnaccessData(sa);
        SafeArrayDestroy(sa);
    }
    return out;
}

inline std::vector<float> ReadAll(IEditedAudio* audio)
{
    CComPtr<IAudioReader> r;
    audio->QueryInterface(IID_IAudioReader, reinterpret_cast<void**>(&r));
    return ReadAll(r.p);
}

// Sox decodes integer files to 32-bit integers (a 16-bit sample s as s << 16); the engine
// reads 16 bits as s / 32767 and 24 bits as s / 2^23. Both brought to sox's integers, so
// every sample is compared exactly; float files compare as floats.
inline std::vector<int64_t> SoxInts(const std::string& path)
{
    std::string raw = path + ".s32";
    EXPECT_EQ(Shell("sox '" + path + "' -t s32 '" + raw + "'"), 0);
    std::ifstream in(raw, std::ios::binary);
    std::vector<int64_t> v;
    int32_t x;
    while (in.read(reinterpret_cast<char*>(&x), sizeof x))
        v.push_back(x);
    std::remove(raw.c_str());
    return v;
}

inline std::vector<int64_t> AsSoxInts(const std::vector<float>& f, int bits)
{
    std::vector<int64_t> v;
    v.reserve(f.size());
    for (float x : f)
        v.push_back(bits == 16 ? std::llround(static_cast<double>(x) * 32767.0) * 65536
                               : std::llround(static_cast<double>(x) * 2147483648.0));
    return v;
}

// Frames of the document that differ from the file sox reads (-1: lengths differ).
inline long long Mismatches(IEditedAudio* audio, const std::string& soxFile, int bits)
{
    std::vector<float> got = ReadAll(audio);
    if (bits == 32) {
        std::vector<float> want = SoxSamples(soxFile);
        if (want.size() != got.size())
            return -1;
        long long n = 0;
        for (size_t i = 0; i < got.size(); ++i)
            n += got[i] != want[i];
        return n;
    }
    std::vector<int64_t> want = SoxInts(soxFile), have = AsSoxInts(got, bits);
    if (want.size() != have.size())
        return -1;
    long long n = 0;
    for (size_t i = 0; i < have.size(); ++i)
        n += have[i] != want[i];
    return n;
}

struct Boxes {
    std::vector<std::string> texts;
    int answer = 0; // 0: the box's default
    Boxes()
    {
        afx::ModalService::SetMessageBoxHandler([this](afx::MessageBoxRequest& r) {
            texts.push_back(win::Utf16ToUtf8(r.text));
            return answer ? answer : afx::ModalService::DefaultAnswer(r.type);
        });
    }
    ~Boxes() { afx::ModalService::SetMessageBoxHandler(nullptr); }
    bool Saw(const std::string& part) const
    {
        for (auto& t : texts)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
};

class DocTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "editor_document_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
    void SetUp() override
    {
        fs::path reg = std::getenv("VORNWERK_REGISTRY_DIR");
        fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive", reg / "HKEY_LOCAL_MACHINE.hive",
                      fs::copy_options::overwrite_existing);
        CoInitialize(nullptr);
        dir = fs::temp_directory_path() / ("doctest_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        setenv("TMPDIR", dir.c_str(), 1);
        theApp.SetRegistryKey(u"Vornwerk");
        if (!theApp.m_pClipboard)
            CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_INPROC_SERVER, IID_IEditedAudio,
                             reinterpret_cast<void**>(&theApp.m_pClipboard));
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Without dither (-D), so a file is the same samples on every run.
    std::string Make(const std::string& name, const std::string& format, const std::string& synth)
    {
        std::string p = (dir / name).string();
        EXPECT_EQ(Shell("sox -D -n " + format + " '" + p + "' synth " + synth), 0) << name;
        return p;
    }
    // 5 s, a sweep on the left and noise on the right, so a misplaced frame shows.
    std::string MakeStereo(const std::string& name = "in.wav", const std::string& format = "-r 44100 -c 2 -b 16")
    {
        return Make(name, format, "5 sine 100:8000 whitenoise vol 0.5");
    }
    CAudioDoc* Open(const std::string& path)
    {
        auto* doc = new CAudioDoc;
        if (!doc->OnOpenDocument(win::Utf8ToUtf16(path).c_str())) {
            delete doc;
            return nullptr;
        }
        return doc;
    }
    fs::path dir;
};

} // namespace doctest
