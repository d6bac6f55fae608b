// The framework's LV2 wrapper, compiled here in place of the framework's own source file so
// that it sees two things differently from the rest of the plug-in.

// Debian's framework build puts the plug-in's name in place of an LV2 URI that is not yet
// defined when its settings are checked, and the wrapper reads the generated URI only after
// that check.
#include "JuceLV2Defines.h"

// The wrapper writes the maker's website and e-mail into the bundle's Turtle as IRIs. The
// plug-in's identity holds the maker's name in both fields, which the VST3 factory reports as
// it stands and which is no IRI, so LV2 hosts would refuse the bundle. Only this file sees
// these two.
#undef JucePlugin_ManufacturerWebsite
#undef JucePlugin_ManufacturerEmail
#define JucePlugin_ManufacturerWebsite "https://brackenfield.audio"
#define JucePlugin_ManufacturerEmail "mailto:plugins@brackenfield.audio"

#include <juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp>
