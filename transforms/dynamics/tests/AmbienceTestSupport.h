// What the modulator's and the multi-tap delay's tests share: interfaces, texts,
// stored blocks through streams and the committed preset bytes.
#pragma once

#include "Zezevezovi5.h"
#include "com/atl/base.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ambience_test {

// The returned pointer owns the reference that QueryInterface added. A refusal is recorded as a
// test failure but does not stop the test, so the caller may then get null.
template <class I> CComPtr<I> As(IUnknown* u, REFIID iid)
{
    CComPtr<I> p;
    EXPECT_EQ(u->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
    return p;
}

// Frees b on return, so the caller must not use or free it afterwards. Each character is cut to
// one byte, which suits plain ASCII texts; null gives an empty string.
inline std::string Str(BSTR b)
{
    CComBSTR held; // takes the string's ownership
    held.Attach(b);
    std::string s;
    for (const char16_t* c = b; c && *c; ++c)
        s += static_cast<char>(*c);
    return s;
}

inline std::vector<BYTE> StreamBytes(IAudioTransform* t)
{
    // TRUE lets the stream free its memory block on the last release.
    CComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    EXPECT_EQ(t->WriteToStream(stream), S_OK);
    ULARGE_INTEGER size{};
    LARGE_INTEGER zero{};
    // The end position is the stored size; the stream must then be rewound, or the read would
    // start past the data.
    stream->Seek(zero, STREAM_SEEK_END, &size);
    std::vector<BYTE> bytes(static_cast<std::size_t>(size.QuadPart));
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    if (!bytes.empty())
        stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    stream.Release();
    return bytes;
}

// Hands back ReadFromStream's result unchecked, so tests can also feed it blocks that should be
// refused.
inline HRESULT LoadStream(IAudioTransform* t, const std::vector<BYTE>& bytes)
{
    CComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ULONG written = 0;
    if (!bytes.empty())
        stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    const HRESULT hr = t->ReadFromStream(stream);
    stream.Release();
    return hr;
}

// The committed bytes of every built-in preset of one class, in preset order
// (fixtures/ambience_presets.txt, written by make_ambience_presets.py).
inline std::vector<std::vector<BYTE>> PresetFixtures(const std::string& cls)
{
    std::ifstream in(std::string(TRANSFORMS_TEST_DIR) + "/../dynamics/tests/fixtures/ambience_presets.txt");
    std::vector<std::vector<BYTE>> presets;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string name, hex;
        int index = 0;
        // Skips rows of other classes and lines that lack the three fields.
        if (!(row >> name >> index >> hex) || name != cls)
            continue;
        std::vector<BYTE> bytes;
        // Two digits make one byte, so "3f80" becomes 0x3f, 0x80; an odd last digit is ignored.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        presets.push_back(bytes);
    }
    return presets;
}

} // namespace ambience_test
