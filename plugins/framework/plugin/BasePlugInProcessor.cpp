/*
 * Adapts an audio engine to JUCE's processor interface, converting between the host's 0..1
 * parameter values and the engine's own ranges. The parameter and program tables are filled
 * through addParameter and addProgram and hold descriptions and snapshots, while the live values
 * stay in the engine. Audio goes from the host buffer into a signal block, through the engine and
 * into outputQueue, which gives back as many samples as the host asked for. prepareToPlay has to
 * succeed first, because processBlock outputs silence until engineReady is set. Parameter, program
 * and accepted chunk changes end in notifyListeners.
 */
#include "BasePlugInProcessor.h"

#include <dlfcn.h>

#include <cmath>

namespace vorn {

using namespace audio;

// The default is whatever the engine holds at this moment, so a parameter has to be added before
// anything moves the engine away from its initial value.
PlugInParameter::PlugInParameter(BaseAudioProcessor& e, int index, juce::String n, juce::String u, float step)
    : engine(e),
      engineIndex(index),
      name(std::move(n)),
      unit(std::move(u)),
      interval(step),
      defaultValue(e.getParameter(index))
{}

bool PlugInParameter::isSwitch() const
{
    float lo = 0, hi = 0;
    engine.getParameterRange(engineIndex, lo, hi);
    // The comparison is exact: a range of 0..1 with a step of 1 is a switch, the same range with a
    // step of 0.5 is not.
    return hi - lo == interval;
}

PlugInProgram::PlugInProgram(juce::String n, int count)
    : values(static_cast<size_t>(count), 0.0f),
      numParameters(count),
      name(std::move(n))
{}

// Reads engine indices 0 to numParameters - 1, whether or not they are published to the host, and
// keeps the engine's raw values rather than normalised ones.
void PlugInProgram::capture(BaseAudioProcessor& engine)
{
    for (int i = 0; i < numParameters; ++i)
        values[static_cast<size_t>(i)] = engine.getParameter(i);
}

void PlugInProgram::applyTo(BaseAudioProcessor& engine) const
{
    for (int i = 0; i < numParameters; ++i)
        engine.setParameter(i, i < static_cast<int>(values.size()) ? values[static_cast<size_t>(i)] : 0.0f);
}

juce::File pluginLibraryFolder()
{
    // dladdr finds the library that contains a given address. Passing this function's own address
    // yields the plug-in's file and not the host's executable.
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&pluginLibraryFolder), &info) && info.dli_fname)
        return juce::File(juce::String::fromUTF8(info.dli_fname)).getParentDirectory();
    return juce::File::getCurrentWorkingDirectory();
}

juce::String userLanguageCode()
{
    // Lower case keeps the result usable in a file name on a case-sensitive file system: "de-DE"
    // becomes "de". A locale such as "C" is too short to name a language and gives "en".
    juce::String language = juce::SystemStats::getUserLanguage().toLowerCase();
    if (language.length() < 2 || !juce::CharacterFunctions::isLetter(language[0]) ||
        !juce::CharacterFunctions::isLetter(language[1]))
        return "en";
    return language.substring(0, 2);
}

namespace {} // namespace

juce::AudioProcessor::BusesProperties BasePlugInProcessor::eightChannels()
{
    return BusesProperties()
        .withInput("Input", juce::AudioChannelSet::discreteChannels(8), true)
        .withOutput("Output", juce::AudioChannelSet::discreteChannels(8), true);
}

namespace {

// The processor's translation table, loaded once per process from the plug-in's folder.
void loadTranslations()
{
    juce::File file = pluginLibraryFolder().getChildFile("Harmolith_" + userLanguageCode() + ".loc");
    // Without a file for the user's language the current mappings stay as they are.
    // setCurrentMappings takes ownership of the new object, so nothing here deletes it.
    if (file.existsAsFile())
        juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(file, false));
}

// Flush-to-zero and denormals-are-zero for the block; the host's MXCSR comes back after it.
class DenormalGuard {
public:
    // Bit 0x8000 is flush-to-zero and 0x0040 is denormals-are-zero. They are OR-ed into the saved
    // word so that the host's rounding mode and exception masks stay in force during the block.
    DenormalGuard() : saved(__builtin_ia32_stmxcsr()) { __builtin_ia32_ldmxcsr(saved | 0x8040u); }
    ~DenormalGuard() { __builtin_ia32_ldmxcsr(saved); }

private:
    unsigned saved;
};

} // namespace

BasePlugInProcessor::BasePlugInProcessor(std::unique_ptr<BaseAudioProcessor> e, uint32_t code)
    : juce::AudioProcessor(eightChannels()),
      engine(std::move(e)),
      pluginCode(code)
{
    loadTranslations();
}

BasePlugInProcessor::~BasePlugInProcessor()
{
    // The parameters hold references to the engine and have to go before it. Leaving this to the
    // members' reverse declaration order would destroy the engine first.
    outputQueue.clear();
    programs.clear();
    parameters.clear();
    engine.reset();
}

const juce::String BasePlugInProcessor::getName() const { return harmolithPluginName(); }

bool BasePlugInProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // The two sides are checked separately, so 2 in and 8 out is accepted; processBlock then
    // silences the outputs that have no matching input.
    const int in = layouts.getMainInputChannels(), out = layouts.getMainOutputChannels();
    return in >= 1 && in <= 8 && out >= 1 && out <= 8;
}

void BasePlugInProcessor::addParameter(int engineIndex, const juce::String& name, const juce::String& unit,
                                       float interval)
{
    parameters.push_back(std::make_unique<PlugInParameter>(*engine, engineIndex, name, unit, interval));
}

void BasePlugInProcessor::addProgram(const juce::String& name, int numParameters)
{
    auto program = std::make_unique<PlugInProgram>(name, numParameters);
    // The program stores the engine's present values, so the engine has to be set up as the
    // program should sound before this call.
    program->capture(*engine);
    programs.push_back(std::move(program));
}

bool BasePlugInProcessor::hostRateSupported(double rate) const
{
    // Both limits are included, and a NaN rate fails both comparisons.
    return rate >= minimumSampleRate && rate <= maximumSampleRate;
}

// Primes the queue with as many zeros as the engine's latency, which delays the output by that
// amount and covers the samples the engine still holds back. With a latency of 2560 and blocks of
// 512, an engine that returns nothing for the first block still leaves 2560 - 512 = 2048 samples
// queued.
void BasePlugInProcessor::restartOutputQueue(int latency)
{
    outputQueue.clear();
    auto silence = createSignalBlock(getTotalNumInputChannels(), latency);
    clearSignal(silence);
    outputQueue.push(silence);
}

void BasePlugInProcessor::prepareToPlay(double sampleRate, int)
{
    // The fraction is dropped before the range check, so 7999.9 becomes 7999 and is rejected.
    const double rate = std::trunc(sampleRate);
    int latency = 0;
    {
        // Hosts prepare outside the callback lock, while a state restore or a profile install
        // on another thread may hold it to change engine blocks.
        const juce::ScopedLock lock(getCallbackLock());
        // The engines' sizes break down outside these rates: run nothing, report no delay.
        const bool ready = hostRateSupported(rate) && getTotalNumInputChannels() >= 1;
        // Cleared first and set again only after the engine and the queue are both ready. An
        // unsupported rate, or an exception from the engine, leaves it false and processBlock
        // silent.
        engineReady = false;
        outputQueue.clear();
        if (ready) {
            engine->prepare(getTotalNumInputChannels(), rate);
            engine->reset();
            latency = engine->getLatency();
            restartOutputQueue(latency);
            engineReady = true;
        }
    }
    // Done after the callback lock is released, since setLatencySamples notifies the host when the
    // value changes. An unsupported rate reports 0 here.
    if (latency != getLatencySamples())
        setLatencySamples(latency);
}

void BasePlugInProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    const int inputs = getTotalNumInputChannels(), outputs = getTotalNumOutputChannels();
    if (!engineReady || n <= 0 || inputs < 1) {
        buffer.clear();
        return;
    }
    DenormalGuard denormals;
    // An engine's latency can change while it runs. The host is told and the queue is primed again
    // for the new delay, which drops the samples still waiting in it.
    if (engine->getLatency() != getLatencySamples()) {
        setLatencySamples(engine->getLatency());
        restartOutputQueue(engine->getLatency());
    }
    // The engine works on its own block with one channel per input; the host buffer may be wider,
    // because it also has to carry the outputs.
    auto block = createSignalBlock(inputs, n);
    for (int c = 0; c < inputs; ++c) {
        const float* src = buffer.getReadPointer(c);
        float* dst = channel(block, c);
        // One NaN or infinity would stay in the engines' smoothed state for good.
        for (int k = 0; k < n; ++k)
            dst[k] = std::isfinite(src[k]) ? src[k] : 0.0f;
    }
    // The engine may return more or fewer samples than it was given; the queue evens this out into
    // blocks of n.
    outputQueue.push(engine->process(block));
    SignalDataPtr result;
    // On a shortfall the whole block is silent and the queued samples are kept for a later call
    // instead of being played as a fragment.
    if (outputQueue.size() < n) {
        result = createSignalBlock(inputs, n);
        clearSignal(result);
    } else {
        result = outputQueue.pop(n);
    }
    for (int j = 0; j < outputs; ++j) {
        if (j < inputs)
            buffer.copyFrom(j, 0, channel(result, j), n);
        else
            buffer.clear(j, 0, n);
    }
}

const juce::String BasePlugInProcessor::getInputChannelName(int i) const { return juce::String(i + 1); }
const juce::String BasePlugInProcessor::getOutputChannelName(int i) const { return juce::String(i + 1); }

int BasePlugInProcessor::getNumParameters() { return static_cast<int>(parameters.size()); }

const juce::String BasePlugInProcessor::getParameterName(int index)
{
    if (index < 0 || index >= getNumParameters())
        return {};
    return parameters[static_cast<size_t>(index)]->name;
}

float BasePlugInProcessor::getParameter(int index)
{
    if (index < 0 || index >= getNumParameters())
        return -1.0f;
    const auto& p = *parameters[static_cast<size_t>(index)];
    float lo = 0, hi = 0;
    engine->getParameterRange(p.engineIndex, lo, hi);
    // Inverse of the mapping in setParameter: with a range of -60..0, an engine value of -15 gives
    // (-15 + 60) / 60 = 0.75. An invalid index has returned -1 above, which no value inside the
    // range can produce.
    return (engine->getParameter(p.engineIndex) - lo) / (hi - lo);
}

const juce::String BasePlugInProcessor::getParameterText(int index)
{
    if (index < 0 || index >= getNumParameters())
        return {};
    const auto& p = *parameters[static_cast<size_t>(index)];
    const float v = engine->getParameter(p.engineIndex);
    // A switch is stored as a float like every other parameter, so anything above 0.5 reads as on.
    // Other values show the engine's own number, not the 0..1 one.
    if (p.isSwitch())
        return juce::String(v > 0.5f ? "On" : "Off") + " " + p.unit;
    return juce::String::formatted("%.2f", static_cast<double>(v)) + " " + p.unit;
}

juce::String BasePlugInProcessor::getParameterLabel(int index) const
{
    // The table size is read directly because this method is const and getNumParameters is not.
    if (index < 0 || index >= static_cast<int>(parameters.size()))
        return {};
    return parameters[static_cast<size_t>(index)]->unit;
}

void BasePlugInProcessor::setParameter(int index, float x)
{
    // NaN has to be refused before the clamp, as limiting does not turn it into a usable number.
    if (index < 0 || index >= getNumParameters() || !std::isfinite(x))
        return;
    // Hosts send values outside 0..1; the engines store what they are given.
    x = juce::jlimit(0.0f, 1.0f, x);
    const auto& p = *parameters[static_cast<size_t>(index)];
    float lo = 0, hi = 0;
    engine->getParameterRange(p.engineIndex, lo, hi);
    // For a range of -60..0, x = 0.75 stores -60 + 0.75 * 60 = -15.
    engine->setParameter(p.engineIndex, lo + x * (hi - lo));
    notifyListeners(index);
}

void BasePlugInProcessor::resetParameterToDefault(int index)
{
    if (index < 0 || index >= getNumParameters())
        return;
    const auto& p = *parameters[static_cast<size_t>(index)];
    float lo = 0, hi = 0;
    engine->getParameterRange(p.engineIndex, lo, hi);
    // Normalises the default so that the change takes the same path as a host change, with its
    // clamp and its notification.
    setParameter(index, (p.defaultValue - lo) / (hi - lo));
}

int BasePlugInProcessor::getNumPrograms() { return static_cast<int>(programs.size()); }
int BasePlugInProcessor::getCurrentProgram() { return currentProgram; }

void BasePlugInProcessor::setCurrentProgram(int index)
{
    // A program change straight after a restore would overwrite the restored values. The unsigned
    // subtraction survives the counter's wrap: a stamp 5 ms before it and a reading 5 ms after it
    // still give 10.
    if (juce::Time::getMillisecondCounter() - lastStateRestoreTime.load() < 200)
        return;
    if (index < 0 || index >= getNumPrograms())
        return;
    currentProgram = index;
    programs[static_cast<size_t>(index)]->applyTo(*engine);
    // A program can touch many parameters at once, so listeners get one -1 instead of a call per
    // index.
    notifyListeners(-1);
}

const juce::String BasePlugInProcessor::getProgramName(int index)
{
    if (index < 0 || index >= getNumPrograms())
        return {};
    return programs[static_cast<size_t>(index)]->getName();
}

void BasePlugInProcessor::changeProgramName(int index, const juce::String& name)
{
    if (index >= 0 && index < getNumPrograms())
        programs[static_cast<size_t>(index)]->setName(name);
}

void BasePlugInProcessor::getStateInformation(juce::MemoryBlock& destination)
{
    getCurrentProgramStateInformation(destination);
}

void BasePlugInProcessor::setStateInformation(const void* data, int size)
{
    setCurrentProgramStateInformation(data, size);
}

void BasePlugInProcessor::getCurrentProgramStateInformation(juce::MemoryBlock& destination)
{
    // The stream writes into destination itself and trims it to the written length when it is
    // destroyed, so the block is complete only once this method returns.
    juce::MemoryOutputStream stream(destination, false);
    destination.reset();
    writeStateChunk(stream);
}

void BasePlugInProcessor::setCurrentProgramStateInformation(const void* data, int size)
{
    if (data && size > 0) {
        juce::MemoryInputStream stream(data, static_cast<size_t>(size), false);
        readStateChunk(stream);
    }
    // The stamp is set even if the chunk was empty or rejected, so program changes are held off in
    // that case too.
    markStateRestored();
}

void BasePlugInProcessor::markStateRestored() { lastStateRestoreTime = juce::Time::getMillisecondCounter(); }

// Writes a 16-byte header of four integers, then 8 bytes per published parameter; three parameters
// make 16 + 24 = 40 bytes. Entries carry the engine index and raw value, so a reordered host table
// can still read them. Any change to this layout has to be matched in readStateChunk.
void BasePlugInProcessor::writeStateChunk(juce::MemoryOutputStream& stream)
{
    stream.writeInt(static_cast<int>(chunkMagic));
    stream.writeInt(static_cast<int>(pluginCode));
    stream.writeInt(chunkVersion);
    stream.writeInt(getNumParameters());
    for (const auto& p : parameters) {
        stream.writeInt(p->engineIndex);
        stream.writeFloat(engine->getParameter(p->engineIndex));
    }
}

bool BasePlugInProcessor::clampToRange(int engineIndex, float& v)
{
    if (!std::isfinite(v))
        return false;
    float lo = 0, hi = 0;
    engine->getStoredParameterRange(engineIndex, lo, hi);
    // Uses the stored range, which the engine reports separately from the range the host sees.
    v = juce::jlimit(lo, hi, v);
    return true;
}

bool BasePlugInProcessor::readStateChunk(juce::MemoryInputStream& stream)
{
    // Measured from the current position, so the chunk may follow other data in the stream.
    const int64_t total = stream.getTotalLength() - stream.getPosition();
    if (total < 16)
        return false;
    // The || operators run left to right and stop at the first mismatch, which keeps the three
    // reads in the order writeStateChunk wrote them.
    if (static_cast<uint32_t>(stream.readInt()) != chunkMagic ||
        static_cast<uint32_t>(stream.readInt()) != pluginCode || stream.readInt() != chunkVersion)
        return false;
    const int32_t count = stream.readInt();
    // Every entry must lie inside the chunk and name a known parameter before any is applied.
    if (count < 0 || 16 + 8 * static_cast<int64_t>(count) > total)
        return false;
    std::vector<std::pair<int, float>> entries;
    entries.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const int index = stream.readInt();
        const float value = stream.readFloat();
        if (!findParameterByEngineIndex(index))
            return false;
        entries.emplace_back(index, value);
    }
    // Each value is a copy, so clampToRange may alter it. Non-finite entries are skipped, a
    // repeated index ends with its last finite value, and published parameters absent from the
    // chunk keep their current setting.
    for (auto [index, value] : entries)
        if (clampToRange(index, value))
            engine->setParameter(index, value);
    notifyListeners(-1);
    return true;
}

// The table keeps ownership of the returned object. A null result is what makes readStateChunk
// refuse an unknown index.
PlugInParameter* BasePlugInProcessor::findParameterByEngineIndex(int engineIndex)
{
    for (auto& p : parameters)
        if (p->engineIndex == engineIndex)
            return p.get();
    return nullptr;
}

int BasePlugInProcessor::indexOfEngineParameter(int engineIndex) const
{
    for (size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i]->engineIndex == engineIndex)
            return static_cast<int>(i);
    // Check for this before passing the result on: notifyListeners takes -1 to mean that any
    // parameter may have changed.
    return -1;
}

// Calls listeners from last to first under a re-entrant lock, so a callback may remove listeners
// on the same thread. If three are registered and the last removes two, the index drops to 1, is
// pulled back to 0, and the remaining one is called. When the list becomes empty, size() - 1
// wraps, and the empty check leaves the loop before that index is used.
void BasePlugInProcessor::notifyListeners(int index)
{
    const juce::ScopedLock lock(listenerLock);
    for (size_t i = listeners.size(); i > 0;) {
        --i;
        if (i >= listeners.size())
            i = listeners.size() - 1;
        if (listeners.empty())
            break;
        listeners[i]->parameterChanged(index);
    }
}

void BasePlugInProcessor::addListener(Listener* listener)
{
    const juce::ScopedLock lock(listenerLock);
    // The pointer is not owned, and adding it twice means two calls per change.
    listeners.push_back(listener);
}

void BasePlugInProcessor::removeListener(Listener* listener)
{
    // Waits for a notification running on another thread, so that thread is no longer inside the
    // listener when this returns.
    const juce::ScopedLock lock(listenerLock);
    auto it = std::find(listeners.begin(), listeners.end(), listener);
    if (it != listeners.end())
        listeners.erase(it);
}

} // namespace vorn
