// Opens the bundle's editor through the framework's VST3 hosting in a real window and saves
// what the X server shows of it, optionally at a content scale such as a host on a
// high-density screen sets (the window is then that many times larger). Run under Xvfb:
//   xvfb-run -s "-screen 0 1920x1080x24" tavelin-screenshot [--scale=2] BUNDLE OUTPUT.png

#include <PngFile.h>
#include <Vst3Bundle.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <iostream>

namespace
{
constexpr auto maxScale = 4.0f;

// Xvfb runs without a window manager, so some window-manager atoms do not exist; the
// requests that name them fail harmlessly and must not end the program.
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

juce::Image grabScreen (juce::Rectangle<int> area)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};

    auto* grabbed = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                               (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);

    if (grabbed != nullptr)
    {
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto pixel = XGetPixel (grabbed, x, y);
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff),
                                                      (juce::uint8) ((pixel >> 8) & 0xff),
                                                      (juce::uint8) (pixel & 0xff)));
            }

        XDestroyImage (grabbed);
    }

    XCloseDisplay (display);
    return image;
}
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

    XSetErrorHandler (ignoreXErrors);
    auto* editor = instance->createEditorIfNeeded();
    // The hosted view passes this on to the plug-in as its content scale and takes its size.
    editor->setScaleFactor (scale);
    juce::Component window;
    window.setOpaque (true);
    window.addAndMakeVisible (editor);
    window.setBounds (editor->getBounds().withPosition (0, 0));
    window.addToDesktop (0);
    window.setVisible (true);

    // Give the window and the plug-in's own view time to map and paint, then grab it.
    juce::Image image;
    juce::Timer::callAfterDelay (2000, [&]
    {
        image = grabScreen (window.getScreenBounds());
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    juce::MessageManager::getInstance()->runDispatchLoop();

    window.removeFromDesktop();
    instance->editorBeingDeleted (editor);
    delete editor;
    instance->releaseResources();

    const juce::File output (cwd.getChildFile (arguments[1].text));
    if (! writePngFile (image, output))
    {
        std::cerr << "tavelin-screenshot: cannot write " << output.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
