// Record in the real program, offscreen, driven by its test script: a sox-made file open in
// a wave window, Record (1400) opens the recording window over the capture device's input
// file; Record, Add label, Pause and Keep put the take at the cursor, and Save As writes
// it. The saved file is the take followed by the original, the take a stretch of the input
// found by exact match of its 16-bit samples, the label's cue point inside the take; undo
// gives the original back bit for bit.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Quillon.h"
#include "com/atl/base.h"
#include "com/com.h"
#include "registry/registry.h"
#include "win/strings.h"
#include "testsupport/ProgramRun.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Read;
using testsupport::Shell;

const std::u16string kRoot = u"Software\\Vornwerk\\Harmolith Lumen Edition 6";

// The 16-bit samples of a file as sox decodes them.
std::vector<int16_t> Samples(const fs::path& wav)
{
    const fs::path raw = wav.string() + ".s16";
    EXPECT_EQ(Shell("sox '" + wav.string() + "' -t s16 '" + raw.string() + "'"), 0) << wav;
    const std::string b = Read(raw);
    std::vector<int16_t> v(b.size() / 2);
    std::memcpy(v.data(), b.data(), v.size() * 2);
    return v;
}

void SetValue(const std::u16string& path, const char16_t* name, DWORD type, const void* data, DWORD bytes)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
    RegCloseKey(key);
}

// The MME grabber's index of the capture device, as the program will list it.
LONG CaptureDeviceIndex()
{
    CoInitialize(nullptr);
    LONG index = -1;
    {
        CComPtr<IDeviceListInfo> list;
        if (SUCCEEDED(CoCreateInstance(CLSID_CAudioGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IDeviceListInfo,
                                       reinterpret_cast<void**>(&list)))) {
            LONG count = 0;
            list->GetDeviceCount(&count);
            for (LONG i = 0; i < count; ++i) {
                CComBSTR name;
                list->GetDeviceName(i, &name);
                if (name.m_str && std::u16string(name.m_str) == u"[MME] Capture Device")
                    index = i;
            }
        }
    }
    CoUninitialize();
    return index;
}

// A registry for a recording test in its own folder under the test registry: the temporary
// folder there, the capture device the program's input file stands behind, and the take
// unfiltered, so it can be found in the input.
void PrepareRecording(const char* name, fs::path& dir)
{
    const fs::path reg = std::getenv("VORNWERK_REGISTRY_DIR");
    fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive", reg / "HKEY_LOCAL_MACHINE.hive",
                  fs::copy_options::overwrite_existing);
    dir = reg / name;
    const fs::path temp = dir / "temp";
    fs::create_directories(temp);
    const std::u16string folder = win::Utf8ToUtf16(temp.string());
    SetValue(u"Software\\Vornwerk\\Common\\Directories", u"Temporary", REG_SZ, folder.c_str(),
             static_cast<DWORD>((folder.size() + 1) * 2));
    const LONG device = CaptureDeviceIndex();
    ASSERT_GE(device, 0);
    const DWORD index = static_cast<DWORD>(device);
    SetValue(kRoot + u"\\Recording Device", u"DeviceIndex", REG_DWORD, &index, sizeof index);
    const DWORD off = 0;
    SetValue(kRoot + u"\\Recording", u"CorrectDC", REG_DWORD, &off, sizeof off);
}

// Runs the program offscreen on `script`, its capture device reading `input` in real time;
// its exit status (-1 when it did not exit), what it printed in `log`.
int RunRecording(const fs::path& input, const fs::path& script, std::string& log)
{
    const std::string cmd =
        "QT_QPA_PLATFORM=offscreen HARMOLITH_MME_CAPTURE_PACE=realtime HARMOLITH_MME_CAPTURE_INPUT='" + input.string() +
        "' HARMOLITH_TEST_SCRIPT='" + script.string() + "' " + HARMOLITH_BIN + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    std::array<char, 4096> buf{};
    while (size_t n = fread(buf.data(), 1, buf.size(), p))
        log.append(buf.data(), n);
    const int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The stereo frame of `source` where the `count` samples from `samples` stand, or -1.
long FrameOfStretch(const std::vector<int16_t>& source, std::vector<int16_t>::const_iterator samples, size_t count)
{
    for (size_t i = 0; i + count <= source.size(); i += 2)
        if (std::equal(samples, samples + static_cast<long>(count), source.begin() + static_cast<long>(i)))
            return static_cast<long>(i / 2);
    return -1;
}

} // namespace

TEST(RecordRoad, ATakeIsInsertedAtTheCursorWithItsLabelAndSaved)
{
    fs::path dir;
    ASSERT_NO_FATAL_FAILURE(PrepareRecording("record_road", dir));
    SetValue(kRoot + u"\\Recording Device", u"DriverCLSID", REG_BINARY, &CLSID_CAudioGrabber, sizeof(CLSID));

    const fs::path in = dir / "in.wav", input = dir / "input.wav", out = dir / "out.wav", undone = dir / "undone.wav";
    ASSERT_EQ(Shell("sox -D -n -r 44100 -c 2 -b 16 '" + in.string() + "' synth 2 sine 300 sine 500 vol 0.3"), 0);
    // What the capture device hands out: a sweep and noise, so any misplaced frame shows.
    ASSERT_EQ(Shell("sox -D -n -r 44100 -c 2 -b 16 '" + input.string() + "' synth 30 sine 100:8000 whitenoise vol 0.5"),
              0);
    const fs::path script = dir / "record.txt";
    std::ofstream(script) << "dialog IDCANCEL 108\n"
                             "wait idle\n"
                             "file \""
                          << in.string()
                          << "\"\n"
                             "command 57601\n"
                             "wait query active-document = \"in.wav\"\n"
                             "wait idle\n"
                             "dialog hold 400\n"
                             "command 1400\n"
                             "wait dialog\n"
                             "dlg click 1158\n"
                             "sleep 300\n"
                             "dlg click 1130\n"
                             "sleep 300\n"
                             "dlg click 1216\n"
                             "dlg click 1\n"
                             "wait idle\n"

                             "file \""
                          << out.string()
                          << "\"\n"
                             "command 57604\n"
                             "wait query active-document = \"out.wav\"\n"
                             "wait idle\n"
                             "command 57643\n"
                             "wait idle\n"
                             "file \""
                          << undone.string()
                          << "\"\n"
                             "command 57604\n"
                             "wait query active-document = \"undone.wav\"\n"
                             "wait idle\n"
                             "quit\n";
    std::string log;
    const int status = RunRecording(input, script, log);
    ASSERT_EQ(status, 0) << log << Read(script.string() + ".answers");
    ASSERT_TRUE(fs::exists(out)) << log;
    const std::vector<int16_t> original = Samples(in), saved = Samples(out), source = Samples(input);
    ASSERT_GT(saved.size(), original.size()) << "nothing was recorded";
    const size_t take = saved.size() - original.size();
    EXPECT_EQ(take % 2, 0u);
    // The original follows the take, unchanged.
    EXPECT_TRUE(std::equal(original.begin(), original.end(), saved.begin() + static_cast<long>(take)));
    // The take is one stretch of the input.
    const long first = FrameOfStretch(source, saved.begin(), take);
    EXPECT_GE(first, 0) << "the take is not a stretch of the input";
    // "Label 1" inside the take.
    const std::vector<uint32_t> cues = testsupport::CuePoints(out);
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_GT(cues[0], 0u);
    EXPECT_LT(cues[0], take / 2);
    // One undo step gives the original back.
    EXPECT_TRUE(Samples(undone) == original);
}

TEST(RecordRoad, AnEmptyRecordingAsksForItsFormatFirst)
{
    fs::path dir;
    ASSERT_NO_FATAL_FAILURE(PrepareRecording("record_empty", dir));
    const fs::path input = dir / "input.wav", out = dir / "new.wav";
    ASSERT_EQ(Shell("sox -D -n -r 44100 -c 2 -b 16 '" + input.string() + "' synth 30 sine 100:8000 whitenoise vol 0.5"),
              0);
    // "Recording...", then Record: the format question cancelled records nothing; answered
    // (44.1 kHz, 2 channels, 16 bits), the take becomes the recording.
    const fs::path script = dir / "empty.txt";
    std::ofstream(script) << "dialog IDCANCEL 108\n"
                             "wait idle\n"
                             "command 1000\n"
                             "wait idle\n"
                             "dialog IDCANCEL 373\n"
                             "command 1400\n"
                             "wait idle\n"
                             "query title\n"
                             "dialog IDOK 373\n"
                             "dialog hold 400\n"
                             "command 1400\n"
                             "wait dialog\n"
                             "dlg click 1158\n"
                             "sleep 300\n"
                             "dlg click 1216\n"
                             "dlg click 1\n"
                             "wait idle\n"
                             "file \""
                          << out.string()
                          << "\"\n"
                             "command 57604\n"
                             "wait query active-document = \"new.wav\"\n"
                             "wait idle\n"
                             "quit\n";
    std::string log;
    const int status = RunRecording(input, script, log);
    ASSERT_EQ(status, 0) << log;
    // Cancelled: the new recording is untouched.
    const std::string answers = Read(script.string() + ".answers");
    EXPECT_NE(answers.find("title: "), std::string::npos) << answers;
    EXPECT_EQ(answers.find('*'), std::string::npos) << answers;
    ASSERT_TRUE(fs::exists(out)) << log;
    const std::string f = "'" + out.string() + "'";
    const std::string format = testsupport::Output("soxi -r " + f + "; soxi -c " + f + "; soxi -b " + f);
    EXPECT_EQ(format, "44100\n2\n16\n");
    const std::vector<int16_t> saved = Samples(out), source = Samples(input);
    ASSERT_FALSE(saved.empty());
    const long first = FrameOfStretch(source, saved.begin(), saved.size());
    EXPECT_GE(first, 0) << "the recording is not a stretch of the input";
}
