/*
 * Loads a VST 2.4 library, wraps its effect in a `Plugin` and carries traffic both ways: the
 * host's requests out to the effect, and the effect's callbacks back in. Outgoing opcodes go
 * through `dispatch`, while parameter and audio calls use the effect's own function pointers, all
 * under a denormal guard. Incoming calls enter the static `audioMaster`, which finds the `Plugin`
 * through `effect->user`, or through a thread-local pointer while the entry point runs, and passes
 * them to `answer`. There they are recorded, shown to the observer and answered from the rate,
 * block size and sample position that `setup`, `resume` and `process` maintain.
 */
#include "vst2/Host.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <xmmintrin.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace vst2 {

namespace {

using Vst2::AEffect;
using Vst2::VstInt32;
using Vst2::VstIntPtr;

using EntryPoint = AEffect* (*)(Vst2::audioMasterCallback);

// Process-wide fallback for the shell id, read when `load` gets a `shellId` of 0. It is atomic
// because loads may run on several threads.
std::atomic<int32_t> currentIdForLoading{0};
// The plug-in being loaded: its effect calls back before `load` knows the record.
thread_local Plugin* loadingPlugin = nullptr;
// The shell id asked for by the load on this thread (0: none, then the process-wide one).
thread_local int32_t loadingShellId = 0;

// Flush-to-zero (bit 15) and denormals-are-zero (bit 6) for the time of a plug-in call.
class DenormalGuard {
public:
    // 0x8040 is 0x8000 (bit 15) plus 0x40 (bit 6). Or-ing it in leaves the caller's rounding mode
    // and exception masks as they were.
    DenormalGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
    // Restoring the saved word rather than clearing two bits lets guards nest: an inner one puts
    // back the outer one's setting.
    ~DenormalGuard() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
};

} // namespace

std::string hostOpcodeName(int32_t opcode)
{
    // The position in the table is the opcode, so entries must stay in order without gaps; 5 has
    // no name and holds its own number as a placeholder.
    static const char* const names[] = {"automate",
                                        "version",
                                        "currentId",
                                        "idle",
                                        "pinConnected",
                                        "5",
                                        "wantMidi",
                                        "getTime",
                                        "processEvents",
                                        "setTime",
                                        "tempoAt",
                                        "getNumAutomatableParameters",
                                        "getParameterQuantization",
                                        "ioChanged",
                                        "needIdle",
                                        "sizeWindow",
                                        "getSampleRate",
                                        "getBlockSize",
                                        "getInputLatency",
                                        "getOutputLatency",
                                        "getPreviousPlug",
                                        "getNextPlug",
                                        "willReplaceOrAccumulate",
                                        "getCurrentProcessLevel",
                                        "getAutomationState",
                                        "offlineStart",
                                        "offlineRead",
                                        "offlineWrite",
                                        "offlineGetCurrentPass",
                                        "offlineGetCurrentMetaPass",
                                        "setOutputSampleRate",
                                        "getOutputSpeakerArrangement",
                                        "getVendorString",
                                        "getProductString",
                                        "getVendorVersion",
                                        "vendorSpecific",
                                        "setIcon",
                                        "canDo",
                                        "getLanguage",
                                        "openWindow",
                                        "closeWindow",
                                        "getDirectory",
                                        "updateDisplay",
                                        "beginEdit",
                                        "endEdit",
                                        "openFileSelector",
                                        "closeFileSelector",
                                        "editFile",
                                        "getChunkFile",
                                        "getInputSpeakerArrangement"};
    // With 50 entries, 43 gives "beginEdit", while 50 and -1 fall through and come back as "50"
    // and "-1".
    if (opcode >= 0 && opcode < static_cast<int32_t>(sizeof(names) / sizeof(names[0])))
        return names[opcode];
    return std::to_string(opcode);
}

void Plugin::setCurrentIdForLoading(int32_t id) { currentIdForLoading = id; }

std::unique_ptr<Plugin> Plugin::load(const std::string& path, std::string& error, int32_t shellId)
{
    // `stat` follows symbolic links, so a link to a regular file passes the check below.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = "cannot load " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "cannot load " + path + ": not a regular file";
        return nullptr;
    }
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) {
        // `dlerror` clears its message when read and may return null, so it is called once and the
        // result kept.
        const char* why = dlerror();
        error = "cannot load " + path + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    auto entry = reinterpret_cast<EntryPoint>(dlsym(library, "VSTPluginMain"));
    if (!entry)
        entry = reinterpret_cast<EntryPoint>(dlsym(library, "main"));
    if (!entry) {
        error = path + " has no VST entry point (VSTPluginMain or main)";
        dlclose(library);
        return nullptr;
    }
    // The constructor is private, which rules out `make_unique`. Until `effect_` is set further
    // down, destroying this object sends the plug-in nothing, so the early returns need no
    // clean-up of their own.
    std::unique_ptr<Plugin> plugin(new Plugin());
    plugin->path_ = path;
    plugin->shellId_ = shellId != 0 ? shellId : currentIdForLoading.load();
    // Both thread-locals must be set before the entry point runs, since plug-ins commonly ask for
    // the host version or the current id from inside it, when `effect->user` does not yet lead
    // here.
    loadingPlugin = plugin.get();
    loadingShellId = plugin->shellId_;
    AEffect* effect = nullptr;
    {
        // Guarded by hand because `dispatch` needs `effect_`, which does not exist yet.
        DenormalGuard guard;
        effect = entry(&Plugin::audioMaster);
    }
    // Cleared before any of the returns below, so no later callback on this thread can reach a
    // `Plugin` that a failed load has destroyed through this pointer.
    loadingPlugin = nullptr;
    loadingShellId = 0;
    if (!effect) {
        error = path + ": the entry point returned no effect";
        return nullptr;
    }
    // The magic is tested before any other field is relied on; without it the pointer need not
    // lead to an effect at all.
    if (effect->magic != kEffectMagic) {
        error = path + ": the effect's magic is not 'VstP'";
        return nullptr;
    }
    // The limits are inclusive: 256 inputs pass and 257 are refused. Later code calls these
    // function pointers without testing them again.
    if (!effect->dispatcher || !effect->processReplacing || !effect->setParameter || !effect->getParameter ||
        effect->numInputs < 0 || effect->numInputs > maxChannels || effect->numOutputs < 0 ||
        effect->numOutputs > maxChannels || effect->numParams < 0 || effect->numParams > maxParameters ||
        effect->numPrograms < 0 || effect->numPrograms > maxPrograms) {
        error = path + ": the effect announces impossible counts or lacks a dispatcher or processing call";
        // A refused effect that can be told still frees itself; one without a dispatcher cannot.
        if (effect->dispatcher) {
            // Sent straight to the dispatcher because `effect_` is still null, which also keeps
            // the destructor from sending a second effClose.
            DenormalGuard guard;
            effect->dispatcher(effect, Vst2::effClose, 0, 0, nullptr, 0.0f);
        }
        return nullptr;
    }
    // `effect_` must be set before `dispatch` uses it, and `user` before effOpen, because the
    // thread-local pointer is already cleared and callbacks made during effOpen find their
    // `Plugin` only through `user`.
    plugin->effect_ = effect;
    effect->user = plugin.get();
    plugin->dispatch(Vst2::effOpen);
    return plugin;
}

Plugin::~Plugin()
{
    // Null after a refused load, when there is no effect to close.
    if (!effect_)
        return;
    if (resumed_)
        suspend();
    dispatch(Vst2::effClose);
}

VstIntPtr Plugin::audioMaster(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // `user` wins once it is set. The fallback is thread-local, so a callback made during loading
    // from another thread finds no record and gets the fixed answers below.
    Plugin* self = effect && effect->user ? static_cast<Plugin*>(effect->user) : loadingPlugin;
    if (!self) {
        // Before the record is known only the version and the shell id can be answered.
        if (opcode == Vst2::audioMasterVersion)
            return kVstVersion;
        if (opcode == Vst2::audioMasterCurrentId)
            return loadingShellId != 0 ? loadingShellId : currentIdForLoading.load();
        return 0;
    }
    return self->answer(opcode, index, value, ptr, opt);
}

VstIntPtr Plugin::answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    HostCall call{opcode, index, static_cast<int64_t>(value), opt};
    std::function<void(const HostCall&)> observer;
    {
        // The lock covers only the recording and the copy of the observer. The observer then runs
        // unlocked, so it may call `hostCalls` or `setHostCallObserver` itself without deadlocking
        // on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(callsLock_);
        if (record_)
            calls_.push_back(call);
        observer = observer_;
    }
    if (observer)
        observer(call);
    switch (opcode) {
    case Vst2::audioMasterVersion: return kVstVersion;
    case Vst2::audioMasterCurrentId: return shellId_;
    case Vst2::audioMasterGetTime:
        // The plug-in receives a pointer to this member, so the data must outlive the call; the
        // next getTime overwrites it. Tempo and time signature are fixed at 120 and 4/4, and the
        // position counts frames since the last `resume`.
        timeInfo_ = {};
        timeInfo_.samplePos = static_cast<double>(samplePosition_);
        timeInfo_.sampleRate = sampleRate_;
        timeInfo_.tempo = 120.0;
        timeInfo_.timeSigNumerator = 4;
        timeInfo_.timeSigDenominator = 4;
        timeInfo_.flags = Vst2::kVstTempoValid | Vst2::kVstTimeSigValid | (resumed_ ? Vst2::kVstTransportPlaying : 0);
        return reinterpret_cast<VstIntPtr>(&timeInfo_);
    // The answer is an integer, so a fractional rate loses its fraction: 22050.5 is reported as
    // 22050.
    case Vst2::audioMasterGetSampleRate: return static_cast<VstIntPtr>(sampleRate_);
    case Vst2::audioMasterGetBlockSize: return blockSize_;
    case Vst2::audioMasterGetCurrentProcessLevel: return Vst2::kVstProcessLevelOffline;
    case Vst2::audioMasterGetVendorString:
        if (ptr)
            std::strcpy(static_cast<char*>(ptr), "Vornwerk");
        return 1;
    case Vst2::audioMasterGetProductString:
        if (ptr)
            std::strcpy(static_cast<char*>(ptr), "Harmolith VST host");
        return 1;
    case Vst2::audioMasterGetVendorVersion: return 105;
    case Vst2::audioMasterCanDo: {
        const char* what = static_cast<const char*>(ptr);
        if (!what)
            return 0;
        // Exact, case-sensitive matches only; any other ability is answered 0.
        for (const char* yes : {"sendVstTimeInfo", "sizeWindow", "startStopProcess", "supplyIdle"})
            if (std::strcmp(what, yes) == 0)
                return 1;
        return 0;
    }
    // Only a flag is kept, so several announcements before the next `takeIoChanged` count as one.
    case Vst2::audioMasterIOChanged: ioChanged_ = true; return 1;
    // Acknowledged with 1 and nothing more; whoever wants to act on them sees them through the
    // observer or the recorded calls.
    case Vst2::audioMasterSizeWindow:
    case Vst2::audioMasterUpdateDisplay:
    case Vst2::audioMasterBeginEdit:
    case Vst2::audioMasterEndEdit:
    case Vst2::audioMasterAutomate: return 1;
    default: return 0;
    }
}

int64_t Plugin::dispatch(int32_t opcode, int32_t index, int64_t value, void* ptr, float opt)
{
    // The guard also covers callbacks the plug-in makes on this thread during the call, and its
    // destructor runs after the result has been taken.
    DenormalGuard guard;
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

std::string Plugin::stringCall(int32_t opcode, int32_t index)
{
    // Hosts give generous buffers: plug-ins routinely write past the published lengths.
    char text[512] = {};
    dispatch(opcode, index, 0, text);
    // Ends the text even if the plug-in filled the whole buffer. If it writes nothing, the zeroed
    // buffer gives an empty string.
    text[sizeof(text) - 1] = 0;
    return text;
}

std::string Plugin::effectName() { return stringCall(Vst2::effGetEffectName, 0); }
std::string Plugin::vendorString() { return stringCall(Vst2::effGetVendorString, 0); }
std::string Plugin::productString() { return stringCall(Vst2::effGetProductString, 0); }
int32_t Plugin::vendorVersion() { return static_cast<int32_t>(dispatch(Vst2::effGetVendorVersion)); }
int32_t Plugin::vstVersion() { return static_cast<int32_t>(dispatch(Vst2::effGetVstVersion)); }
int32_t Plugin::category() { return static_cast<int32_t>(dispatch(Vst2::effGetPlugCategory)); }
int64_t Plugin::tailSize() { return dispatch(Vst2::effGetTailSize); }

bool Plugin::isShell() { return category() == Vst2::kPlugCategShell; }

std::vector<Plugin::ShellEffect> Plugin::shellEffects()
{
    std::vector<ShellEffect> effects;
    if (!isShell())
        return effects;
    // The plug-in keeps the place in its list and each call moves it on. Ids 7, 9, 7 give two
    // effects: the repeated 7 ends the loop, as a plug-in that starts over would otherwise fill
    // the list up to the limit.
    while (static_cast<int>(effects.size()) < maxShellEffects) {
        char name[512] = {};
        const int64_t id = dispatch(Vst2::effShellGetNextPlugin, 0, 0, name);
        name[sizeof(name) - 1] = 0;
        // The dispatcher's result is wider than an id, so a value outside 32 bits ends the list
        // instead of being cut down to a wrong id.
        if (id == 0 || id < INT32_MIN || id > INT32_MAX)
            break;
        bool seen = false;
        for (const ShellEffect& e : effects)
            seen = seen || e.id == static_cast<int32_t>(id);
        if (seen)
            break;
        effects.push_back({static_cast<int32_t>(id), name});
    }
    return effects;
}

void Plugin::setup(double sampleRate, int32_t maxBlockSize)
{
    // Rate and block size are changed only while suspended. The plug-in stays suspended
    // afterwards, so the caller must call `resume` before processing.
    if (resumed_)
        suspend();
    sampleRate_ = sampleRate;
    blockSize_ = maxBlockSize;
    // The rate travels in the float argument and the block size in `value`.
    dispatch(Vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    dispatch(Vst2::effSetBlockSize, 0, maxBlockSize);
}

void Plugin::resume()
{
    if (resumed_)
        return;
    // Mains on comes before start process, and `suspend` undoes them in reverse. `resumed_`
    // changes only after both calls, so a getTime made during them still reports the previous
    // transport state.
    dispatch(Vst2::effMainsChanged, 0, 1);
    dispatch(Vst2::effStartProcess);
    resumed_ = true;
    samplePosition_ = 0;
}

void Plugin::suspend()
{
    if (!resumed_)
        return;
    dispatch(Vst2::effStopProcess);
    dispatch(Vst2::effMainsChanged, 0, 0);
    resumed_ = false;
}

void Plugin::process(float* const* inputs, float* const* outputs, int32_t frames)
{
    DenormalGuard guard;
    effect_->processReplacing(effect_, const_cast<float**>(inputs), const_cast<float**>(outputs), frames);
    // Advanced after the call, so a getTime during a block reports that block's first frame: with
    // blocks of 4096, the second one sees 4096.
    samplePosition_ += frames;
}

float Plugin::getParameter(int32_t index)
{
    DenormalGuard guard;
    return effect_->getParameter(effect_, index);
}

void Plugin::setParameter(int32_t index, float value)
{
    DenormalGuard guard;
    effect_->setParameter(effect_, index, value);
}

std::string Plugin::parameterName(int32_t index) { return stringCall(Vst2::effGetParamName, index); }
std::string Plugin::parameterDisplay(int32_t index) { return stringCall(Vst2::effGetParamDisplay, index); }
std::string Plugin::parameterLabel(int32_t index) { return stringCall(Vst2::effGetParamLabel, index); }

int32_t Plugin::program() { return static_cast<int32_t>(dispatch(Vst2::effGetProgram)); }
// The program number goes in `value`, unlike parameter numbers, which go in `index`.
void Plugin::setProgram(int32_t index) { dispatch(Vst2::effSetProgram, 0, index); }
std::string Plugin::programName() { return stringCall(Vst2::effGetProgramName, 0); }

std::string Plugin::programNameIndexed(int32_t index)
{
    char text[512] = {};
    dispatch(Vst2::effGetProgramNameIndexed, index, 0, text);
    text[sizeof(text) - 1] = 0;
    return text;
}

std::vector<uint8_t> Plugin::chunk(bool preset)
{
    void* data = nullptr;
    int64_t size = dispatch(Vst2::effGetChunk, preset ? 1 : 0, 0, &data);
    // Covers a plug-in without chunks, a failed call and an oversized claim alike; callers see an
    // empty vector for each.
    if (size <= 0 || size > maxChunkSize || !data)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The plug-in owns the memory behind `data`, so the bytes are copied out before another call
    // can change or free them.
    return std::vector<uint8_t>(bytes, bytes + size);
}

int64_t Plugin::setChunk(const std::vector<uint8_t>& data, bool preset)
{
    // The plug-in may keep the pointer only for the call; hand it a private copy.
    std::vector<uint8_t> copy(data);
    // An empty chunk is sent as size 0 with a null pointer. The plug-in's own result is returned
    // unjudged.
    return dispatch(Vst2::effSetChunk, preset ? 1 : 0, static_cast<int64_t>(copy.size()),
                    copy.empty() ? nullptr : copy.data());
}

bool Plugin::editorRect(int32_t& width, int32_t& height)
{
    Vst2::ERect* rect = nullptr;
    dispatch(Vst2::effEditGetRect, 0, 0, &rect);
    // The rectangle belongs to the plug-in and is only read. When none is given, `width` and
    // `height` keep the caller's values.
    if (!rect)
        return false;
    width = rect->right - rect->left;
    height = rect->bottom - rect->top;
    return true;
}

bool Plugin::openEditor(void* parentWindow) { return dispatch(Vst2::effEditOpen, 0, 0, parentWindow) != 0; }
void Plugin::closeEditor() { dispatch(Vst2::effEditClose); }
void Plugin::idleEditor() { dispatch(Vst2::effEditIdle); }

std::vector<HostCall> Plugin::hostCalls() const
{
    // The copy is made under the lock, so a callback on another thread cannot grow the list while
    // it is being read.
    std::lock_guard<std::mutex> lock(callsLock_);
    return calls_;
}

void Plugin::clearHostCalls()
{
    std::lock_guard<std::mutex> lock(callsLock_);
    calls_.clear();
}

void Plugin::setHostCallObserver(std::function<void(const HostCall&)> observer)
{
    // A callback already under way holds its own copy of the old observer, so that one may still
    // run once after this returns.
    std::lock_guard<std::mutex> lock(callsLock_);
    observer_ = std::move(observer);
}

} // namespace vst2
