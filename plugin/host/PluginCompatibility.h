#pragma once

// The VST3 compatibility interface, declared from its published definition: the SDK that
// the framework carries predates it. Include after the framework's VST3 headers.

namespace tavelin
{
class IPluginCompatibility : public Steinberg::FUnknown
{
public:
    // Writes a JSON list of the older plug-ins that this one replaces.
    virtual Steinberg::tresult PLUGIN_API getCompatibilityJSON (Steinberg::IBStream* stream) = 0;
    static const Steinberg::FUID iid;
};

DECLARE_CLASS_IID (IPluginCompatibility, 0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6)

constexpr char compatibilityClassCategory[] = "Plugin Compatibility Class";
} // namespace tavelin
