// A one-parameter gain plug-in for the host's tests, written against our header only.
// Its chunk is the 4-byte gain; setting the parameter reports an automate call.
#include <cstring>

// The header goes inside namespace Vst2, as the host and JUCE's client include it, so that
// the entry point and the effect's procedures have exactly the types the host calls them
// through (the ABI is the same either way; -fsanitize=function compares the types by name).
namespace Vst2 {
#include <pluginterfaces/vst2.x/aeffectx.h>
}

using namespace Vst2;

namespace {

struct Gain {
    AEffect effect{};
    audioMasterCallback master = nullptr;
    float gain = 0.5f;
    float chunk = 0.0f;
};

Gain* self(AEffect* e) { return static_cast<Gain*>(e->object); }

VstIntPtr dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float)
{
    Gain* g = self(e);
    switch (opcode) {
    case effClose: delete g; return 0;
    case effGetEffectName: std::strcpy(static_cast<char*>(ptr), "Test Gain"); return 1;
    case effGetVendorString: std::strcpy(static_cast<char*>(ptr), "Vornwerk Tests"); return 1;
    case effGetParamName: std::strcpy(static_cast<char*>(ptr), index == 0 ? "Gain" : ""); return 0;
    case effGetChunk:
        g->chunk = g->gain;
        *static_cast<void**>(ptr) = &g->chunk;
        return sizeof(float);
    case effSetChunk:
        if (value == sizeof(float) && ptr)
            std::memcpy(&g->gain, ptr, sizeof(float));
        return 0;
    case effGetVstVersion: return kVstVersion;
    default: return 0;
    }
}

void setParameter(AEffect* e, VstInt32 index, float v)
{
    if (index == 0) {
        self(e)->gain = v;
        self(e)->master(e, audioMasterAutomate, index, 0, nullptr, v);
    }
}

float getParameter(AEffect* e, VstInt32 index) { return index == 0 ? self(e)->gain : 0.0f; }

void processReplacing(AEffect* e, float** in, float** out, VstInt32 n)
{
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            out[c][i] = in[c][i] * 2.0f * self(e)->gain;
}

} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback master)
{
    if (master(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) < 2400)
        return nullptr;
    Gain* g = new Gain();
    g->master = master;
    AEffect& e = g->effect;
    e.magic = kEffectMagic;
    e.dispatcher = dispatcher;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.processReplacing = processReplacing;
    e.numParams = 1;
    e.numPrograms = 0;
    e.numInputs = 2;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing | effFlagsProgramChunks;
    e.uniqueID = CCONST('T', 'g', 'a', 'n');
    e.version = 1;
    e.object = g;
    return &e;
}
