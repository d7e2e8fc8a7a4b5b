// The audio processor of every plug-in: publishes its engine's parameters to the host as a
// table of normalised values, keeps the program, reads and writes the state chunk, and
// streams host blocks through the engine behind a delay line of exactly the engine's latency.
//
// Threads: prepareToPlay and processBlock run on the host's audio thread; parameter, program
// and state calls on any thread (the editor's on the message thread). State restores and
// profile installs that replace engine blocks hold JUCE's callback lock, as prepareToPlay does.
#ifndef HARMOLITH_PLUGINS_BASEPLUGINPROCESSOR_H
#define HARMOLITH_PLUGINS_BASEPLUGINPROCESSOR_H

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

#include "../audio/BaseAudioProcessor.h"

namespace vorn {

using audio::BaseAudioProcessor;

// One host parameter: an engine parameter with its name, unit and editor step.
class PlugInParameter {
public:
    PlugInParameter(BaseAudioProcessor& engine, int engineIndex, juce::String name, juce::String unit, float interval);

    BaseAudioProcessor& engine;
    const int engineIndex;
    const juce::String name;
    const juce::String unit;
    const float interval;
    const float defaultValue;
    // A parameter whose range equals its interval is a two-state switch.
    bool isSwitch() const;
};

// One program: a value per engine parameter, by engine index.
class PlugInProgram {
public:
    PlugInProgram(juce::String name, int numParameters);
    void capture(BaseAudioProcessor& engine);
    void applyTo(BaseAudioProcessor& engine) const;
    const juce::String& getName() const { return name; }
    void setName(const juce::String& n) { name = n; }

private:
    std::vector<float> values;
    int numParameters;
    juce::String name;
};

class BasePlugInProcessor : public juce::AudioProcessor {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // index: a host parameter, or -1 when any may have changed.
        virtual void parameterChanged(int index) = 0;
    };

    // The chunk's first word, the code 'VORN', and the version 1.0.5.
    static constexpr uint32_t chunkMagic = 0x564F524E;
    static constexpr int32_t chunkVersion = 0x00010005;
    // Host rates the engines are built for; other rates run no engine (silence, latency 0).
    static constexpr double minimumSampleRate = 8000.0;
    static constexpr double maximumSampleRate = 384000.0;

    BasePlugInProcessor(std::unique_ptr<BaseAudioProcessor> engine, uint32_t pluginCode);
    ~BasePlugInProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    const juce::String getInputChannelName(int channelIndex) const override;
    const juce::String getOutputChannelName(int channelIndex) const override;
    bool isInputChannelStereoPair(int) const override { return true; }
    bool isOutputChannelStereoPair(int) const override { return true; }
    bool silenceInProducesSilenceOut() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    int getNumParameters() override;
    const juce::String getParameterName(int index) override;
    float getParameter(int index) override;
    const juce::String getParameterText(int index) override;
    juce::String getParameterLabel(int index) const override;
    void setParameter(int index, float value) override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& name) override;

    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int size) override;
    void getCurrentProgramStateInformation(juce::MemoryBlock& destination) override;
    void setCurrentProgramStateInformation(const void* data, int size) override;

    virtual void resetParameterToDefault(int index);

    void writeStateChunk(juce::MemoryOutputStream& stream);
    bool readStateChunk(juce::MemoryInputStream& stream);
    PlugInParameter* findParameterByEngineIndex(int engineIndex);
    int indexOfEngineParameter(int engineIndex) const;
    void notifyListeners(int index);
    // Tells the host (automate) and JUCE's listeners of a change the editor made.
    void sendParameterChange(int index, float value) { sendParamChangeMessageToListeners(index, value); }
    BaseAudioProcessor& getEngine() { return *engine; }
    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    // Stamps the restore time; program changes within 200 ms of it are ignored.
    void markStateRestored();
    uint32_t getPluginCode() const { return pluginCode; }
    // True between a successful prepareToPlay at a supported rate and the next failed one.
    bool isEngineReady() const { return engineReady.load(); }

protected:
    void addParameter(int engineIndex, const juce::String& name, const juce::String& unit, float interval);
    void addProgram(const juce::String& name, int numParameters);
    // Clamps a stored value into the engine's stored range of engineIndex; false when v is
    // not finite.
    bool clampToRange(int engineIndex, float& v);

private:
    static BusesProperties eightChannels();
    void restartOutputQueue(int latency);
    bool hostRateSupported(double sampleRate) const;

    std::vector<Listener*> listeners;
    std::atomic<uint32_t> lastStateRestoreTime{0};
    std::vector<std::unique_ptr<PlugInParameter>> parameters;
    std::vector<std::unique_ptr<PlugInProgram>> programs;
    std::unique_ptr<BaseAudioProcessor> engine;
    int currentProgram = 0;
    audio::SignalDataQueue outputQueue;
    const uint32_t pluginCode;
    std::atomic<bool> engineReady{false};
    juce::CriticalSection listenerLock;
};

// The plug-in's display name ("Vornwerk Hushline"), defined by each plug-in's client unit.
const char* harmolithPluginName();

// The folder of the library this code was linked into (found with dladdr), so that a plug-in
// finds its translation and help files beside its own .so whatever the host's folder is.
juce::File pluginLibraryFolder();
// The user's two-letter language code ("en" when it cannot be told).
juce::String userLanguageCode();

} // namespace vorn

#endif
