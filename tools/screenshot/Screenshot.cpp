// Opens the bundle's editor through the framework's VST3 hosting in a real window and saves
// what the X server shows of it, optionally at a content scale such as a host on a
// high-density screen sets (the window is then that many times larger). Run under Xvfb:
//   xvfb-run -s "-screen 0 1920x1080x24" tavelin-screenshot [--scale=2] BUNDLE OUTPUT.png

#include <HostedEditorWindow.h>
#include <PngFile.h>
#include <Vst3Bundle.h>

#include <iostream>

namespace
{
constexpr auto maxScale = 4.0f;
} // namespace

int main (int argc, char** argv)
{
    juce::ArgumentList arguments (argc, argv);
    const auto scale = arguments.containsOption ("--scale") ? arguments.removeValueForOption ("--scale").getFloatValue() : 1.0f;
    if (arguments.size() != 2 || ! (scale >= 1.0f && scale <= maxScale))
    {
        std::cerr << "usage: tavelin-screenshot [--scale=1 to 4] BUNDLE OUTPUT.png\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI framework;
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    juce::String error;
    const auto description = describeBundle (cwd.getChildFile (arguments[0].text));
    auto instance = description ? createHostedInstance (*description, error) : nullptr;
    if (instance == nullptr)
    {
        std::cerr << "tavelin-screenshot: cannot load the plug-in " << error << "\n";
        return 1;
    }

    // Some compression on the meter, so the picture shows the bar too.
    instance->getParameters()[0]->setValueNotifyingHost (0.5f);
    instance->getParameters()[1]->setValueNotifyingHost (0.5f);
    instance->getParameters()[4]->setValueNotifyingHost (0.25f);
    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> loud (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        for (int i = 0; i < 512; ++i)
            for (int channel = 0; channel < 2; ++channel)
                loud.setSample (channel, i, 0.9f * std::sin (0.06f * (float) (block * 512 + i)));

        instance->processBlock (loud, midi);
    }

    // Give the window and the plug-in's own view time to map and paint, then grab it.
    juce::Image image;
    {
        const HostedEditorWindow window (*instance, scale);
        juce::Timer::callAfterDelay (2000, [&]
        {
            image = window.grab();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
        juce::MessageManager::getInstance()->runDispatchLoop();
    }

    instance->releaseResources();

    const juce::File output (cwd.getChildFile (arguments[1].text));
    if (! writePngFile (image, output))
    {
        std::cerr << "tavelin-screenshot: cannot write " << output.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
