// The Windows module must sound and save as the Linux one does. The Linux configuration runs
// this file first and keeps what its hosted module computes for a table of settings (the
// output, and the saved state) in TAVELIN_PLATFORM_RENDERS; the Windows configuration, under
// Wine, computes the same with its own module and compares.

#include "Signals.h"

#include <CompressorKernel.h>
#include <Vst3Bundle.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iostream>

namespace
{
struct Case
{
    const char* name;
    std::array<float, 6> normalised; // threshold, ratio, attack, release, makeup, bypass
    double sampleRate;
    int blockSize;
    // Where a gain is computed, the two builds agree bit for bit through the kernel's own
    // power function; through the C libraries' powf (TAVELIN_STD_POW) they may differ in the
    // last bit.
    bool compresses;
    // Threshold, ratio and makeup moved by the host every third block, so that glides run.
    bool moving = false;
};

const Case cases[] = {
    { "defaults, below the threshold", { 1.0f, 0.0f, 0.5f, 0.5f, 0.0f, 0.0f }, 48000.0, 512, false },
    { "bypassed while set to compress", { 0.0f, 1.0f, 0.0f, 0.0f, 0.75f, 1.0f }, 48000.0, 512, false },
    { "heavy, fast", { 0.0f, 1.0f, 0.0f, 0.0f, 0.75f, 0.0f }, 44100.0, 64, true },
    { "moderate, slow", { 0.5f, 0.5f, 1.0f, 1.0f, 0.5f, 0.0f }, 96000.0, 1000, true },
    { "gentle, full makeup", { 0.75f, 0.25f, 0.3f, 0.6f, 1.0f, 0.0f }, 48000.0, 333, true },
    { "controls moving", { 0.5f, 0.5f, 0.0f, 1.0f, 0.25f, 0.0f }, 44100.0, 256, true, true },
};

// An output may differ from the other platform's by this much of full scale.
const auto tolerance = std::ldexp (1.0f, -20);

struct Render
{
    juce::AudioBuffer<float> audio;
    juce::MemoryBlock state;
};

Render renderThroughTheModule (const Case& c)
{
    juce::String error;
    const auto description = describeBundle (juce::File (TAVELIN_VST3_BUNDLE));
    auto instance = description ? createHostedInstance (*description, error) : nullptr;
    if (instance == nullptr)
    {
        ADD_FAILURE() << "cannot load the module: " << error;
        return {};
    }

    for (size_t i = 0; i < c.normalised.size(); ++i)
        instance->getParameters()[(int) i]->setValueNotifyingHost (c.normalised[i]);

    instance->prepareToPlay (c.sampleRate, c.blockSize);
    const auto length = 24000;
    Render render { signals::stereo (signals::noise (0.9f, length, 3), signals::sine (48000.0, 997.0, 0.5f, length)), {} };
    hosts::processInBlocks (*instance, render.audio, c.blockSize, [&] (int block)
    {
        if (! c.moving || block % 3 != 1)
            return;

        instance->getParameters()[0]->setValueNotifyingHost ((float) (block % 7) / 6.0f);
        instance->getParameters()[1]->setValueNotifyingHost ((float) (block % 3) / 2.0f);
        instance->getParameters()[4]->setValueNotifyingHost ((float) (block % 5) / 8.0f);
    });
    instance->getStateInformation (render.state);
    return render;
}

juce::File folder() { return juce::File (TAVELIN_PLATFORM_RENDERS); }
juce::File audioFile (const Case& c) { return folder().getChildFile (juce::String (c.name).replace (", ", "-").replace (" ", "-") + ".f32"); }
juce::File stateFile (const Case& c) { return audioFile (c).withFileExtension ("state"); }

juce::MemoryBlock bytesOf (const juce::AudioBuffer<float>& audio)
{
    juce::MemoryBlock bytes;
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        bytes.append (audio.getReadPointer (channel), sizeof (float) * (size_t) audio.getNumSamples());

    return bytes;
}

#if JUCE_WINDOWS
TEST (PlatformRenders, WindowsModuleSoundsAndSavesAsTheLinuxModule)
{
    for (const auto& c : cases)
    {
        juce::MemoryBlock linuxAudio, linuxState;
        ASSERT_TRUE (audioFile (c).loadFileAsData (linuxAudio) && stateFile (c).loadFileAsData (linuxState))
            << "no Linux render of \"" << c.name << "\" in " << folder().getFullPathName() << ": run the Linux configuration first";

        const auto render = renderThroughTheModule (c);
        EXPECT_EQ (render.state, linuxState) << c.name;

        const auto windowsAudio = bytesOf (render.audio);
        ASSERT_EQ (windowsAudio.getSize(), linuxAudio.getSize()) << c.name;
        if (! c.compresses || ! CompressorKernel::gainsAreTheLibraryPowers())
        {
            EXPECT_EQ (windowsAudio, linuxAudio) << c.name;
            continue;
        }

        const auto* fromWindows = static_cast<const float*> (windowsAudio.getData());
        const auto* fromLinux = static_cast<const float*> (linuxAudio.getData());
        const auto count = windowsAudio.getSize() / sizeof (float);
        float largest = 0.0f;
        size_t differing = 0;
        for (size_t i = 0; i < count; ++i)
        {
            largest = std::max (largest, std::abs (fromWindows[i] - fromLinux[i]));
            differing += fromWindows[i] != fromLinux[i] ? 1 : 0;
        }

        EXPECT_LE (largest, tolerance) << c.name;
        std::cout << c.name << ": " << differing << " of " << count << " samples differ, by at most " << largest << "\n";
    }
}
#else
TEST (PlatformRenders, LinuxModuleKeepsItsRendersForTheWindowsBuild)
{
    ASSERT_TRUE (folder().createDirectory());
    for (const auto& c : cases)
    {
        const auto render = renderThroughTheModule (c);
        EXPECT_GT (signals::peak (render.audio, 0), 0.0f) << c.name;
        const auto audio = bytesOf (render.audio);
        EXPECT_TRUE (audioFile (c).replaceWithData (audio.getData(), audio.getSize()));
        EXPECT_TRUE (stateFile (c).replaceWithData (render.state.getData(), render.state.getSize()));
    }
}
#endif
} // namespace
