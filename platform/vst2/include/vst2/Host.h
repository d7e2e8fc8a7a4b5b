// A small host for Linux VST 2.4 plug-ins: load a library, talk to its effect, run audio
// through it, and record every call the plug-in makes back to the host.
//
// Threads: a Plugin is used by one thread at a time, except `hostCalls()`, which any thread
// may read while the plug-in calls back from its own threads.
#ifndef HARMOLITH_VST2_HOST_H
#define HARMOLITH_VST2_HOST_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vst2 {
#include <pluginterfaces/vst2.x/aeffectx.h>
}

namespace vst2 {

// One call of the plug-in into the host's audioMaster callback.
struct HostCall {
    int32_t opcode = 0;
    int32_t index = 0;
    int64_t value = 0;
    float opt = 0.0f;
};

// Name of an audioMaster opcode ("automate", "beginEdit", ...), or its number as text.
std::string hostOpcodeName(int32_t opcode);

class Plugin {
public:
    // Limits on what a plug-in may announce before the host refuses it.
    static constexpr int32_t maxChannels = 256;
    static constexpr int32_t maxParameters = 100000;
    static constexpr int32_t maxPrograms = 100000;

    // Loads the library (RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE: a plug-in may leave threads and
    // exit handlers behind, so it is never unloaded), calls `VSTPluginMain` or else `main`,
    // checks the effect and sends effOpen. Only regular files are opened (a FIFO would block
    // the loader). `shellId` is what audioMasterCurrentId answers, choosing one effect of a
    // shell; 0 asks for the library's first or only effect. Null with a message in `error`
    // on failure.
    static std::unique_ptr<Plugin> load(const std::string& path, std::string& error, int32_t shellId = 0);
    ~Plugin(); // suspends if resumed, then effClose

    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    Vst2::AEffect* effect() const { return effect_; }
    const std::string& path() const { return path_; }
    int32_t uniqueId() const { return effect_->uniqueID; }
    int32_t version() const { return effect_->version; }
    int32_t numInputs() const { return effect_->numInputs; }
    int32_t numOutputs() const { return effect_->numOutputs; }
    int32_t numParameters() const { return effect_->numParams; }
    int32_t numPrograms() const { return effect_->numPrograms; }
    int32_t flags() const { return effect_->flags; }
    int32_t latency() const { return effect_->initialDelay; }
    bool hasEditor() const { return (effect_->flags & Vst2::effFlagsHasEditor) != 0; }
    bool programChunks() const { return (effect_->flags & Vst2::effFlagsProgramChunks) != 0; }

    // The shell plug-in's effects (effShellGetNextPlugin until 0, at most maxShellEffects,
    // ids repeated or 0 ending the list); empty for a plain plug-in.
    struct ShellEffect {
        int32_t id = 0;
        std::string name;
    };
    static constexpr int maxShellEffects = 1024;
    bool isShell();
    std::vector<ShellEffect> shellEffects();
    int32_t shellId() const { return shellId_; }

    std::string effectName();
    std::string vendorString();
    std::string productString();
    int32_t vendorVersion();
    int32_t vstVersion();
    int32_t category();
    // effGetTailSize: frames the effect still sounds after its input ends (0 unknown, 1 none).
    int64_t tailSize();
    // True once since the last call when the plug-in announced audioMasterIOChanged.
    bool takeIoChanged() { return ioChanged_.exchange(false); }

    // Playback set-up: rate and maximum block, then resume (effMainsChanged 1, start process).
    void setup(double sampleRate, int32_t maxBlockSize);
    void resume();
    void suspend();
    bool resumed() const { return resumed_; }
    double sampleRate() const { return sampleRate_; }
    int32_t blockSize() const { return blockSize_; }

    // processReplacing over n frames with flush-to-zero and denormals-are-zero set for the
    // call and the caller's MXCSR restored after it. inputs/outputs hold numInputs() and
    // numOutputs() channel pointers.
    void process(float* const* inputs, float* const* outputs, int32_t frames);

    float getParameter(int32_t index);
    void setParameter(int32_t index, float value);
    std::string parameterName(int32_t index);
    std::string parameterDisplay(int32_t index);
    std::string parameterLabel(int32_t index);

    int32_t program();
    void setProgram(int32_t index);
    std::string programName();
    std::string programNameIndexed(int32_t index);

    // effGetChunk / effSetChunk; `preset` selects the program form (index 1) over the bank form.
    // A chunk the plug-in says is larger than maxChunkSize is taken as none.
    static constexpr int64_t maxChunkSize = int64_t(64) << 20;
    std::vector<uint8_t> chunk(bool preset = false);
    int64_t setChunk(const std::vector<uint8_t>& data, bool preset = false);

    bool editorRect(int32_t& width, int32_t& height);
    bool openEditor(void* parentWindow);
    void closeEditor();
    void idleEditor();

    int64_t dispatch(int32_t opcode, int32_t index = 0, int64_t value = 0, void* ptr = nullptr, float opt = 0.0f);

    // Every audioMaster call so far, oldest first; `clearHostCalls` forgets them.
    std::vector<HostCall> hostCalls() const;
    void clearHostCalls();
    // Off: calls are no longer kept (a long-lived host would collect them without end).
    void setRecordHostCalls(bool on) { record_ = on; }
    // Called on the calling thread for every audioMaster call, after it is recorded.
    void setHostCallObserver(std::function<void(const HostCall&)> observer);

    // Answer of audioMasterCurrentId while loading (for shells); 0 for a plain plug-in.
    static void setCurrentIdForLoading(int32_t id);

private:
    Plugin() = default;
    static Vst2::VstIntPtr audioMaster(Vst2::AEffect* effect, Vst2::VstInt32 opcode, Vst2::VstInt32 index,
                                       Vst2::VstIntPtr value, void* ptr, float opt);
    Vst2::VstIntPtr answer(Vst2::VstInt32 opcode, Vst2::VstInt32 index, Vst2::VstIntPtr value, void* ptr, float opt);
    std::string stringCall(int32_t opcode, int32_t index);

    Vst2::AEffect* effect_ = nullptr;
    std::string path_;
    double sampleRate_ = 44100.0;
    int32_t blockSize_ = 512;
    bool resumed_ = false;
    int32_t shellId_ = 0;
    std::atomic<bool> ioChanged_{false};
    std::atomic<bool> record_{true};
    int64_t samplePosition_ = 0;
    Vst2::VstTimeInfo timeInfo_{};
    mutable std::mutex callsLock_;
    std::vector<HostCall> calls_;
    std::function<void(const HostCall&)> observer_;
};

} // namespace vst2

#endif
