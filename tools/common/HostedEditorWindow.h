#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A hosted plug-in's editor in a desktop window of its own, as a host shows it, and what the
// window shows on the screen (the X server's, or under Windows the window's own pixels). The plug-in paints into a window of its own inside this one, which no
// component snapshot sees.
class HostedEditorWindow
{
public:
    // At a content scale of `scale` the window is that many times larger.
    explicit HostedEditorWindow (juce::AudioPluginInstance& instance, float scale = 1.0f);
    ~HostedEditorWindow();

    juce::Image grab() const;

private:
    juce::AudioPluginInstance& instance;
    juce::AudioProcessorEditor* editor;
    juce::Component window;

    JUCE_DECLARE_NON_COPYABLE (HostedEditorWindow)
};
