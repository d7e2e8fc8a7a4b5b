// The host's own test plug-ins: one source built into one library per variant (the
// TEST_PLUGIN_KIND definition picks it), written against our VST 2.4 header only.
//
// Working variants: a gain with three programs (the second unnamed) in parameter form and in
// chunk form, a shell of effects 1000 and 1001, a state chunk laid out as the noise reducer's
// (code 'VOHL', 20 entries, an appended profile), a mono gain, a delay announcing its latency
// after resume, an instrument without inputs and a gain with a window-less editor that asks
// for odd window sizes. Broken variants: no effect, bad magic, absurd counts, a name without
// a terminator, empty and oversized chunks, crash, hang or NaN when loaded or processing, an
// abort in the entry point and exit(3) from a static constructor, run as the library loads.
// A second shell (effects 2000 and 2001) leaves the first effect's name empty, as some shells do.
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

// The header goes inside namespace Vst2, as the host and JUCE's client include it, so that
// the entry point and the effect's procedures have exactly the types the host calls them
// through (the ABI is the same either way; -fsanitize=function compares the types by name).
namespace Vst2 {
#include <pluginterfaces/vst2.x/aeffectx.h>
}

using namespace Vst2;

// The kinds are macros and not enumerators because the #if around the entry point compares them,
// and the preprocessor would take an enumerator's name as 0.
#define KIND_GAIN 1
#define KIND_GAIN_CHUNK 2
#define KIND_SHELL 3
#define KIND_NOISE_CHUNK 4
#define KIND_MONO 5
#define KIND_LATENCY 6
#define KIND_SYNTH 7
#define KIND_EDITOR 8
#define KIND_NULL_EFFECT 20
#define KIND_BAD_MAGIC 21
#define KIND_NEGATIVE_COUNTS 22
#define KIND_HUGE_COUNTS 23
#define KIND_NO_TERMINATOR 24
#define KIND_EMPTY_CHUNK 25
#define KIND_HUGE_CHUNK 26
#define KIND_CRASH_LOAD 27
#define KIND_HANG_LOAD 28
#define KIND_NAN_LOAD 29
#define KIND_CRASH_PROCESS 30
#define KIND_HANG_PROCESS 31
#define KIND_NAN_PROCESS 32
#define KIND_NO_ENTRY 33
#define KIND_SHELL_UNNAMED 34
#define KIND_ABORT_LOAD 35
#define KIND_EXIT_LOAD 36

#ifndef TEST_PLUGIN_KIND
#error TEST_PLUGIN_KIND names the variant
#endif

namespace {

// A constant rather than a macro in the code below: the branches of the other variants are never
// taken, but they still have to compile in every library.
constexpr int kind = TEST_PLUGIN_KIND;

// The library's own initialisation ends the process that loads it, before any entry point.
[[maybe_unused]] const int exitOnLoad = kind == KIND_EXIT_LOAD ? (std::exit(3), 0) : 0;
// The noise variant's parameter count: it sizes params, is reported to the host as numParams and
// is written as the entry count of the chunk.
constexpr int noiseParams = 20;
constexpr int latencyFrames = 100;

// The name takes 24 characters and a terminator. The gain chunk stores the whole 25-byte field, so
// changing its size changes the chunk's layout.
struct Program {
    char name[kVstMaxProgNameLen + 1];
    float gain;
};

// One instance of the effect. The record the host sees is a member, and its object field points
// back here, so both live in one allocation that effClose frees.
struct Plug {
    AEffect effect{};
    audioMasterCallback master = nullptr;
    // Next entry effShellGetNextPlugin hands out. It is not reset, so an instance can be
    // enumerated once.
    int32_t shellCursor = 0;
    // With the default 2.0 the first program's gain of 0.5 gives 2.0 * 0.5 = 1, the input
    // unchanged; "Quiet" gives 0.25.
    float factor = 2.0f; // output = input * factor * gain
    Program programs[3] = {{"Unity", 0.5f}, {"", 0.25f}, {"Quiet", 0.125f}};
    int32_t program = 0;
    // Used by the noise variant: index 0 is the gain and index 4 the profile mode.
    float params[noiseParams] = {};
    // Holds channels times bins values in one run. The bin count is not kept but worked out from
    // the size.
    std::vector<float> profile;
    int32_t profileChannels = 0;
    // effGetChunk hands the host a pointer into this buffer, so it has to stay in place after the
    // call returns. The next effGetChunk overwrites it.
    std::vector<uint8_t> chunk;
    // Ring buffers of the latency variant, one per channel, empty until the first resume.
    std::vector<float> delay[2];
    // One position for both channels, so it moves on after both have been processed.
    size_t delayAt = 0;
    bool resumed = false;
    // The order is top, left, bottom, right: 200 wide and 100 high.
    ERect rect{0, 0, 100, 200};
    bool noiseVariant() const { return kind == KIND_NOISE_CHUNK; }
};

Plug* self(AEffect* e) { return static_cast<Plug*>(e->object); }

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
void putFloat(std::vector<uint8_t>& out, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(out, v);
}
uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
float getFloat(const uint8_t* p)
{
    const uint32_t v = get32(p);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// The noise variant takes its gain from a parameter, the others from the current program, so there
// a program change alters the sound at once.
float gainOf(Plug* g)
{
    if (kind == KIND_NOISE_CHUNK)
        return g->params[0];
    return g->programs[g->program].gain;
}

// The noise reducer's chunk: 'VORN', code, version, entry count, (index, value) per entry,
// and with a profile mode other than 0 the profile's channels, bins and values.
void writeNoiseChunk(Plug* g)
{
    // Without a profile the result is 16 header bytes and 20 entries of 8, 176 in all; a profile
    // of 2 channels and 3 bins adds 8 + 24.
    g->chunk.clear();
    put32(g->chunk, 0x564F524E);
    put32(g->chunk, uint32_t(CCONST('V', 'O', 'H', 'L')));
    put32(g->chunk, 0x00010005);
    put32(g->chunk, noiseParams);
    for (int i = 0; i < noiseParams; ++i) {
        put32(g->chunk, uint32_t(i));
        putFloat(g->chunk, g->params[i]);
    }
    // The mode is a float parameter and is rounded: 0.4 counts as 0, 0.5 as 1.
    if (std::lround(g->params[4]) != 0) {
        // With no profile loaded there is nothing to divide by; zero channels and zero bins are
        // written, which readNoiseChunk refuses, keeping the profile it has.
        const int32_t bins = g->profileChannels > 0 ? int32_t(g->profile.size() / size_t(g->profileChannels)) : 0;
        put32(g->chunk, uint32_t(g->profileChannels));
        put32(g->chunk, uint32_t(bins));
        for (float v : g->profile)
            putFloat(g->chunk, v);
    }
}

// Restores what writeNoiseChunk wrote. A wrong header changes nothing, but a chunk that ends early
// keeps the parameters read up to there.
void readNoiseChunk(Plug* g, const uint8_t* p, size_t n)
{
    if (n < 16 || get32(p) != 0x564F524E || get32(p + 4) != uint32_t(CCONST('V', 'O', 'H', 'L')) ||
        get32(p + 8) != 0x00010005)
        return;
    const uint32_t entries = get32(p + 12);
    size_t at = 16;
    // The length check ends the loop however large the stated entry count is. An unknown index is
    // skipped, yet its 8 bytes are still stepped over.
    for (uint32_t i = 0; i < entries && at + 8 <= n; ++i, at += 8) {
        const uint32_t index = get32(p + at);
        if (index < noiseParams)
            g->params[index] = getFloat(p + at + 4);
    }
    // The mode tested is the one just read from the entries. Mode 0 leaves an earlier profile in
    // place.
    if (std::lround(g->params[4]) == 0 || at + 8 > n)
        return;
    const int32_t channels = int32_t(get32(p + at)), bins = int32_t(get32(p + at + 4));
    at += 8;
    // Checked before the sizes are multiplied, which bounds the allocation to 8 * 65536 = 524288
    // floats.
    if (channels <= 0 || bins <= 0 || channels > 8 || bins > 65536)
        return;
    g->profileChannels = channels;
    g->profile.assign(size_t(channels) * size_t(bins), 0.0f);
    // Values missing at the end of the chunk stay at the zero set by assign.
    for (size_t i = 0; i < g->profile.size() && at + 4 <= n; ++i, at += 4)
        g->profile[i] = getFloat(p + at);
}

// The limit does not count the terminator, so the target needs limit + 1 bytes. strncpy fills the
// unused part with zeros, so all of them are written even for a short text.
void copyName(void* ptr, const char* text, size_t limit)
{
    std::strncpy(static_cast<char*>(ptr), text, limit);
    static_cast<char*>(ptr)[limit] = 0;
}

// Answers the host's opcodes. The meaning of index, value and ptr depends on the opcode, and an
// opcode not handled returns 0.
VstIntPtr dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float)
{
    Plug* g = self(e);
    switch (opcode) {
    // The record e is part of the deleted object, so neither may be used after this.
    case effClose: delete g; return 0;
    case effGetEffectName:
        if (kind == KIND_NO_TERMINATOR) {
            // A host that looks for the end of this name has to stop at its own buffer's end.
            std::memset(ptr, 'N', 64); // the published buffer's length, no terminator
            return 1;
        }
        // The shell's names follow the uniqueID that create chose. The second shell has no case
        // here and answers "Test Gain".
        copyName(ptr,
                 kind == KIND_SHELL && e->uniqueID == 1000   ? "Shell Gain Half"
                 : kind == KIND_SHELL && e->uniqueID == 1001 ? "Shell Gain Double"
                 : kind == KIND_SHELL                        ? "Test Shell"
                 : kind == KIND_NOISE_CHUNK                  ? "Test Noise Chunk"
                 : kind == KIND_SYNTH                        ? "Test Synth"
                 : kind == KIND_LATENCY                      ? "Test Latency"
                 : kind == KIND_MONO                         ? "Test Mono Gain"
                                                             : "Test Gain",
                 kVstMaxEffectNameLen);
        return 1;
    case effGetVendorString: copyName(ptr, "Vornwerk Tests", kVstMaxVendorStrLen); return 1;
    case effGetProductString: copyName(ptr, "Harmolith test plug-ins", kVstMaxProductStrLen); return 1;
    case effGetVendorVersion: return 1;
    case effGetVstVersion: return kVstVersion;
    case effGetPlugCategory:
        // Only the shell itself reports the shell category. An effect picked from it has its own
        // uniqueID and reports a plain effect, so a host has no cause to enumerate it again.
        if ((kind == KIND_SHELL || kind == KIND_SHELL_UNNAMED) && e->uniqueID == CCONST('H', 't', 'S', 'h'))
            return kPlugCategShell;
        return kind == KIND_SYNTH ? kPlugCategSynth : kPlugCategEffect;
    case effShellGetNextPlugin: {
        if (kind != KIND_SHELL && kind != KIND_SHELL_UNNAMED)
            return 0;
        static const int32_t ids[] = {1000, 1001};
        static const char* const names[] = {"Shell Gain Half", "Shell Gain Double"};
        static const int32_t unnamedIds[] = {2000, 2001};
        static const char* const unnamedNames[] = {"", "Unnamed Shell Second"};
        // An id of 0 ends the enumeration.
        if (g->shellCursor >= 2)
            return 0;
        // The first name of this shell is empty while its id is 2000, so a host must go by the id
        // and not by the name to find the end.
        const bool unnamed = kind == KIND_SHELL_UNNAMED;
        copyName(ptr, (unnamed ? unnamedNames : names)[g->shellCursor], kVstMaxEffectNameLen);
        // The id returned belongs to the name just copied, and the cursor moves afterwards:
        // successive calls give 1000, 1001, 0.
        return (unnamed ? unnamedIds : ids)[g->shellCursor++];
    }
    case effGetParamName:
        if (kind == KIND_NOISE_CHUNK)
            copyName(ptr, index == 4 ? "NoiseProfileMode" : index == 0 ? "Gain" : "Unused", kVstMaxParamStrLen);
        else
            copyName(ptr, "Gain", kVstMaxParamStrLen);
        return 0;
    case effGetParamLabel: copyName(ptr, "x", kVstMaxParamStrLen); return 0;
    case effGetParamDisplay: {
        char text[32];
        // Goes through the record's own procedure, which answers 0 for an index out of range,
        // shown as "0.000".
        std::snprintf(text, sizeof text, "%.3f", double(e->getParameter(e, index)));
        copyName(ptr, text, kVstMaxParamStrLen);
        return 0;
    }
    case effSetProgram:
        // The latency variant has no programs, so there the request is ignored.
        if (e->numPrograms > 0 && value >= 0 && value < e->numPrograms)
            g->program = int32_t(value);
        return 0;
    case effGetProgram: return g->program;
    case effSetProgramName:
        if (e->numPrograms > 0)
            copyName(g->programs[g->program].name, static_cast<const char*>(ptr), kVstMaxProgNameLen);
        return 0;
    case effGetProgramName:
        copyName(ptr, e->numPrograms > 0 ? g->programs[g->program].name : "", kVstMaxProgNameLen);
        return 0;
    case effGetProgramNameIndexed:
        if (index < 0 || index >= e->numPrograms)
            return 0;
        copyName(ptr, g->programs[index].name, kVstMaxProgNameLen);
        return 1;
    case effGetChunk:
        // No data and a size of 0, although create sets the flag that announces chunks.
        if (kind == KIND_EMPTY_CHUNK) {
            *static_cast<void**>(ptr) = nullptr;
            return 0;
        }
        if (kind == KIND_HUGE_CHUNK) {
            static uint8_t small[16];
            *static_cast<void**>(ptr) = small;
            // Claims 3 GiB while 16 bytes exist, so the host has to judge the size before it
            // reads. The cast comes first because 3 << 30 does not fit a 32-bit int.
            return VstIntPtr(3) << 30;
        }
        if (kind == KIND_NOISE_CHUNK) {
            writeNoiseChunk(g);
        } else {
            // 'HTGC', then for the bank every program's gain and name, for a program the
            // current one's only.
            g->chunk.clear();
            put32(g->chunk, uint32_t(CCONST('H', 'T', 'G', 'C')));
            // Index 1 asks for the current program, anything else for the bank. A program chunk
            // has 8 + 29 = 37 bytes, a bank 8 + 3 * 29 + 4 = 99.
            const int first = index == 1 ? g->program : 0, last = index == 1 ? g->program + 1 : 3;
            put32(g->chunk, uint32_t(last - first));
            for (int p = first; p < last; ++p) {
                putFloat(g->chunk, g->programs[p].gain);
                g->chunk.insert(g->chunk.end(), g->programs[p].name, g->programs[p].name + sizeof g->programs[p].name);
            }
            // A bank also records which program was current; a single program does not carry its
            // number.
            if (index != 1)
                put32(g->chunk, uint32_t(g->program));
        }
        *static_cast<void**>(ptr) = g->chunk.data();
        return VstIntPtr(g->chunk.size());
    case effSetChunk: {
        const auto* p = static_cast<const uint8_t*>(ptr);
        const size_t n = size_t(value);
        if (!p)
            return 0;
        if (kind == KIND_NOISE_CHUNK) {
            readNoiseChunk(g, p, n);
            return 1;
        }
        // 4 bytes of gain and 25 of name, 29 per program, as effGetChunk writes them.
        const size_t entry = 4 + sizeof(Program::name);
        if (n < 8 || get32(p) != uint32_t(CCONST('H', 'T', 'G', 'C')))
            return 0;
        const uint32_t count = get32(p + 4);
        // Limiting the count to 1 or 3 first keeps the size calculation small. Extra bytes after
        // the expected end are accepted.
        if ((count != 1 && count != 3) || n < 8 + count * entry + (count == 3 ? 4 : 0))
            return 0;
        // A single program goes into the current slot, whichever slot it was saved from.
        const int first = count == 1 ? g->program : 0;
        for (uint32_t i = 0; i < count; ++i) {
            Program& prog = g->programs[first + int(i)];
            prog.gain = getFloat(p + 8 + i * entry);
            std::memcpy(prog.name, p + 12 + i * entry, sizeof prog.name);
            // The name came from outside and may lack its terminator.
            prog.name[kVstMaxProgNameLen] = 0;
        }
        if (count == 3) {
            const uint32_t current = get32(p + 8 + 3 * entry);
            g->program = current < 3 ? int32_t(current) : 0;
        }
        return 1;
    }
    case effMainsChanged:
        // A nonzero value resumes the effect, zero suspends it.
        g->resumed = value != 0;
        if (kind == KIND_LATENCY && value != 0) {
            // Announced only once running, as some plug-ins do.
            e->initialDelay = latencyFrames;
            // initialDelay is set before this call, so a host that reads it inside the callback
            // already sees 100.
            g->master(e, audioMasterIOChanged, 0, 0, nullptr, 0.0f);
            for (auto& d : g->delay)
                d.assign(latencyFrames, 0.0f);
            // The buffers were just refilled with silence, so each resume starts again with 100
            // silent frames.
            g->delayAt = 0;
        }
        return 0;
    case effEditGetRect:
        if (kind != KIND_EDITOR)
            return 0;
        *static_cast<ERect**>(ptr) = &g->rect;
        // The rectangle belongs to the instance, so the pointer handed out ends with effClose.
        return 1;
    case effEditOpen:
        if (kind != KIND_EDITOR)
            return 0;
        // Three requests while the host is still inside its open call: nothing, far too large,
        // then a plausible 300 by 150. The answers are ignored.
        g->master(e, audioMasterSizeWindow, 0, 0, nullptr, 0.0f);
        g->master(e, audioMasterSizeWindow, 100000, 100000, nullptr, 0.0f);
        g->master(e, audioMasterSizeWindow, 300, 150, nullptr, 0.0f);
        return 1;
    case effGetTailSize: return kind == KIND_LATENCY ? 50 : 0;
    case effCanDo: return 0;
    default: return 0;
    }
}

// Stores the value in the noise variant's parameter, otherwise in the current program's gain, the
// places getParameter reads.
void setParameter(AEffect* e, VstInt32 index, float v)
{
    Plug* g = self(e);
    // With the count of -1 in the negative variant, this refuses every index.
    if (index < 0 || index >= e->numParams)
        return;
    if (kind == KIND_NOISE_CHUNK)
        g->params[index] = v;
    else
        g->programs[g->program].gain = v;
    // The host is called back before setParameter returns, so it must cope with that re-entry,
    // even for a change it made itself.
    g->master(e, audioMasterAutomate, index, 0, nullptr, v);
}

float getParameter(AEffect* e, VstInt32 index)
{
    Plug* g = self(e);
    if (index < 0 || index >= e->numParams)
        return 0.0f;
    return kind == KIND_NOISE_CHUNK ? g->params[index] : g->programs[g->program].gain;
}

// Overwrites the outputs. Crash and hang come first, before any sample is written; the rest share
// one gain loop except the instrument and the delay, which return early.
void processReplacing(AEffect* e, float** in, float** out, VstInt32 n)
{
    Plug* g = self(e);
    if (kind == KIND_CRASH_PROCESS)
        std::raise(SIGSEGV);
    // Sleeping keeps the hung thread from using up a processor.
    if (kind == KIND_HANG_PROCESS)
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    // The host's time info is read on every block, as many plug-ins do.
    g->master(e, audioMasterGetTime, 0, 0, nullptr, 0.0f);
    const float k = g->factor * gainOf(g);
    // A constant 0.25 can be recognised in the output without sending notes. The inputs are not
    // touched, as this variant has none.
    if (kind == KIND_SYNTH) {
        for (int c = 0; c < e->numOutputs; ++c)
            for (int i = 0; i < n; ++i)
                out[c][i] = 0.25f;
        return;
    }
    // Delays by 100 frames and applies no gain. With blocks of 64, the first starts at position 0
    // and is silent; the second starts at 64 and wraps, so the first input sample comes out at its
    // index 36.
    if (kind == KIND_LATENCY) {
        for (int c = 0; c < 2; ++c) {
            std::vector<float>& d = g->delay[c];
            size_t at = g->delayAt;
            for (int i = 0; i < n; ++i) {
                const float x = in[c][i];
                // The old sample is read before the new one takes its place, which makes the delay
                // exactly the buffer's length. Before the first resume the input passes straight
                // through.
                out[c][i] = d.empty() ? x : d[at];
                if (!d.empty()) {
                    d[at] = x;
                    at = (at + 1) % d.size();
                }
            }
        }
        // Moved once for both channels; doing it inside the loop would start the second channel at
        // the wrong position.
        if (!g->delay[0].empty())
            g->delayAt = (g->delayAt + size_t(n)) % g->delay[0].size();
        return;
    }
    for (int c = 0; c < e->numOutputs; ++c)
        for (int i = 0; i < n; ++i)
            out[c][i] = in[c < e->numInputs ? c : 0][i] * k;
    // One bad sample in the middle of the first channel, at index 256 of a 512-frame block; the
    // rest of the block stays normal.
    if (kind == KIND_NAN_PROCESS && n > 0)
        out[0][n / 2] = std::nanf("");
}

// Builds the instance for the variant compiled in. The load failures come before anything is
// allocated; then a common record is filled in and the switch changes what the variant needs.
AEffect* create(audioMasterCallback master)
{
    if (kind == KIND_CRASH_LOAD)
        std::raise(SIGSEGV);
    if (kind == KIND_ABORT_LOAD)
        std::abort();
    if (kind == KIND_HANG_LOAD)
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    if (kind == KIND_NULL_EFFECT)
        return nullptr;
    // No effect exists yet, so the host is asked with a null one. A host below 2400 gets no
    // effect.
    if (master(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) < 2400)
        return nullptr;
    Plug* g = new Plug();
    if (kind == KIND_BAD_MAGIC) {
        // No host closes an effect it cannot recognise, so the library keeps the record.
        static std::vector<std::unique_ptr<Plug>> unrecognised;
        // The vector now owns the instance, so effClose, which deletes it too, must not reach this
        // variant.
        unrecognised.emplace_back(g);
    }
    g->master = master;
    AEffect& e = g->effect;
    e.magic = kind == KIND_BAD_MAGIC ? CCONST('N', 'o', 'p', 'e') : kEffectMagic;
    e.dispatcher = dispatcher;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.processReplacing = processReplacing;
    // One parameter, three programs and stereo are the defaults; the switch below changes them.
    e.numParams = 1;
    e.numPrograms = 3;
    e.numInputs = 2;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing;
    e.uniqueID = CCONST('H', 't', 'G', 'n');
    e.version = 1;
    e.object = g;
    switch (kind) {
    case KIND_GAIN_CHUNK:
    case KIND_EMPTY_CHUNK:
    case KIND_HUGE_CHUNK:
        // The empty and oversized variants announce chunks as well, so that the host asks for
        // them.
        e.flags |= effFlagsProgramChunks;
        e.uniqueID = CCONST('H', 't', 'G', 'c');
        break;
    case KIND_SHELL:
    case KIND_SHELL_UNNAMED: {
        // The host names the effect it wants while the entry point runs: 0 means the shell itself,
        // one of the two ids an effect in it.
        const VstIntPtr id = master(nullptr, audioMasterCurrentId, 0, 0, nullptr, 0.0f);
        const VstIntPtr first = kind == KIND_SHELL ? 1000 : 2000;
        if (id == first || id == first + 1) {
            e.uniqueID = int32_t(id);
            // With the first program's gain of 0.5 this gives 0.5 for the first effect and 2.0 for
            // the second, matching "Half" and "Double".
            g->factor = id == first ? 1.0f : 4.0f;
        } else if (id == 0) {
            e.uniqueID = CCONST('H', 't', 'S', 'h');
        } else {
            // The host never receives this instance and so cannot close it.
            delete g;
            return nullptr;
        }
        break;
    }
    case KIND_NOISE_CHUNK:
        e.flags |= effFlagsProgramChunks;
        e.uniqueID = CCONST('V', 'O', 'H', 'L');
        e.numParams = noiseParams;
        e.numPrograms = 1;
        g->params[0] = 0.5f;
        // The gain here mirrors parameter 0, which is the one gainOf reads in this variant.
        g->programs[0] = {"Default", 0.5f};
        break;
    case KIND_MONO:
        e.numInputs = e.numOutputs = 1;
        e.uniqueID = CCONST('H', 't', 'M', 'o');
        break;
    case KIND_LATENCY:
        e.uniqueID = CCONST('H', 't', 'L', 't');
        // Makes the program opcodes meet a count of zero. The gain still comes from programs[0].
        e.numPrograms = 0;
        break;
    case KIND_SYNTH:
        e.numInputs = 0;
        e.flags |= effFlagsIsSynth;
        e.uniqueID = CCONST('H', 't', 'S', 'y');
        break;
    case KIND_EDITOR:
        e.flags |= effFlagsHasEditor;
        e.uniqueID = CCONST('H', 't', 'E', 'd');
        break;
    case KIND_NEGATIVE_COUNTS: e.numParams = -1; break;
    case KIND_HUGE_COUNTS:
        // Claims 1048576 inputs and 1073741824 programs, while an instance stores three programs.
        // A host must check the counts before it allocates or loops by them.
        e.numInputs = 1 << 20;
        e.numPrograms = 1 << 30;
        break;
    case KIND_NAN_LOAD: e.numParams = 1; break;
    default: break;
    }
    // Program 0 is the current one after loading, so the first getParameter already returns NaN.
    if (kind == KIND_NAN_LOAD)
        g->programs[0].gain = std::nanf("");
    return &e;
}

} // namespace

#if TEST_PLUGIN_KIND != KIND_NO_ENTRY
// C linkage keeps the name unmangled for the host's lookup, and the visibility attribute exports
// it even when the library is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback master)
{
    return create(master);
}
#else
// A library with code but without an entry point.
extern "C" __attribute__((visibility("default"))) AEffect* notAPlugin(audioMasterCallback master)
{
    // Calling create keeps the rest of the source in use, so the library differs by the name it
    // exports.
    return create(master);
}
#endif
