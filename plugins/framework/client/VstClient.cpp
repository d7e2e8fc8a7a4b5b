// JUCE's VST 2 client, compiled once per plug-in with that plug-in's identity (the
// JucePlugin_* definitions of harmolith_add_plugin).
#include <juce_audio_plugin_client/juce_audio_plugin_client_VST2.cpp>

// JUCE includes the VST headers by name; this proves it found ours, not fst's.
#ifndef HARMOLITH_VST2_ABI
#error "the VST 2.4 header in use is not platform/vst2's"
#endif
static_assert(sizeof(Vst2::VstSpeakerArrangement) == 8 + 8 * 112, "8-entry speaker arrangement");
