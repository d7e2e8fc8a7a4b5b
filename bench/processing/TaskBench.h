// What the benchmarks of the editor's tasks share: shell commands that must succeed, timing,
// engine objects by class id, a sox-made file as samples, a document over one pooled stretch
// of them, a task run to its end, and the run's own folder and registry.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "com/atl/base.h"
#include "com/com.h"
#include "processing/AudioTask.h"

namespace taskbench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

inline void Run(const std::string& command)
{
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

inline double TimeCommand(const std::string& command)
{
    const auto start = Clock::now();
    Run(command);
    return Seconds(start, Clock::now());
}

template <class T> CComPtr<T> Create(REFCLSID clsid, REFIID iid)
{
    CComPtr<T> p;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&p))) || !p) {
        std::fprintf(stderr, "the engine's classes are not registered\n");
        std::exit(1);
    }
    return p;
}

// The file's interleaved samples as sox decodes them.
inline std::vector<float> Samples(const std::string& wav)
{
    std::string raw = wav + ".f32";
    Run("sox '" + wav + "' -t f32 '" + raw + "'");
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> samples((fs::file_size(raw)) / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    fs::remove(raw);
    return samples;
}

// A document over one pooled stretch holding the samples.
inline CComPtr<IEditedAudio> MakeDocument(const std::vector<float>& samples, IAudioPool* pool)
{
    CComPtr<IAudioWriter> writer;
    pool->QueryInterface(IID_IAudioWriter, reinterpret_cast<void**>(&writer));
    writer->SetFormat(44100, 2);
    writer->OpenDevice();
    const size_t block = 16384 * 2;
    for (size_t at = 0; at < samples.size(); at += block) {
        const size_t n = std::min(block, samples.size() - at);
        SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n));
        void* d = nullptr;
        SafeArrayAccessData(sa, &d);
        std::copy(samples.begin() + static_cast<std::ptrdiff_t>(at),
                  samples.begin() + static_cast<std::ptrdiff_t>(at + n), static_cast<float*>(d));
        SafeArrayUnaccessData(sa);
        writer->WriteAudio(sa);
        SafeArrayDestroy(sa);
    }
    writer->CloseDevice();
    writer.Release();
    CComPtr<IAudioReader> reader;
    pool->CreateLastReader(&reader);
    CComPtr<IEditedAudio> audio = Create<IEditedAudio>(CLSID_CEditedAudio, IID_IEditedAudio);
    audio->SetFormat(44100, 2, 32);
    LONGLONG n = 0;
    reader->GetSampleCount(&n);
    audio->AppendSegment(reader, 0, n);
    reader.Release();
    return audio;
}

// Runs a task to its end and gives its time.
inline double TimeTask(IAudioTask& task)
{
    const auto start = Clock::now();
    if (!task.Start()) {
        std::fprintf(stderr, "the task did not start\n");
        std::exit(1);
    }
    while (task.IsRunning())
        usleep(500);
    return Seconds(start, Clock::now());
}

// A fresh folder for the run, named after the benchmark: its temporary files go there, and
// so does a copy of the build's registry unless VORNWERK_REGISTRY_DIR names one.
inline fs::path RunFolder(const std::string& name)
{
    fs::path dir = fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    fs::create_directories(dir / "registry");
    if (!std::getenv("VORNWERK_REGISTRY_DIR")) {
        fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive",
                      dir / "registry" / "HKEY_LOCAL_MACHINE.hive");
        setenv("VORNWERK_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    }
    setenv("TMPDIR", dir.c_str(), 1);
    return dir;
}

} // namespace taskbench
