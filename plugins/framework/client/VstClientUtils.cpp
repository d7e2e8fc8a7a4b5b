// JUCE's plug-in client utilities, compiled with the plug-in's identity beside its VST 2
// client unit (the two cannot share one unit).
#include <juce_audio_plugin_client/juce_audio_plugin_client_utils.cpp>
