#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

namespace Steinberg
{
class IPluginFactory;
}

// A VST3 bundle as a host meets it, for the tools and the tests.

// The one plug-in in a bundle, as the framework's VST3 hosting describes it.
std::optional<juce::PluginDescription> describeBundle (const juce::File& bundle);

// A new instance of that plug-in at 48 kHz with 512-sample blocks, or none with the reason.
std::unique_ptr<juce::AudioPluginInstance> createHostedInstance (const juce::PluginDescription& description, juce::String& error);

// Runs the message loop, which brings a hosted plug-in's notices (a new latency, say) to the
// host and lets its editor paint, until `done` answers true; false when `limitMs` pass first.
bool runMessagesUntil (const std::function<bool()>& done, juce::uint32 limitMs = 5000);

// The bundle's shared object loaded as a host loads it, with no framework code in between:
// dlopen, ModuleEntry and GetPluginFactory; undone in reverse when it goes.
class RawVst3Module
{
public:
    explicit RawVst3Module (const juce::File& bundle);
    ~RawVst3Module();

    // The factory, holding one reference of this object's; null when loading failed.
    Steinberg::IPluginFactory* getFactory() const noexcept { return factory; }
    const juce::String& getError() const noexcept { return error; }
    // One of the module's exported functions, or null.
    void* getSymbol (const char* name) const;

private:
    void* handle = nullptr;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (RawVst3Module)
};
