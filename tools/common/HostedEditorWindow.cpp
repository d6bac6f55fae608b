#include "HostedEditorWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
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

HostedEditorWindow::HostedEditorWindow (juce::AudioPluginInstance& instanceToShow, float scale)
    : instance (instanceToShow)
{
    XSetErrorHandler (ignoreXErrors);
    editor = instance.createEditorIfNeeded();
    // The hosted view passes this on to the plug-in as its content scale and takes its size.
    editor->setScaleFactor (scale);
    window.setOpaque (true);
    window.addAndMakeVisible (editor);
    window.setBounds (editor->getBounds().withPosition (0, 0));
    window.addToDesktop (0);
    window.setVisible (true);
}

HostedEditorWindow::~HostedEditorWindow()
{
    window.removeFromDesktop();
    instance.editorBeingDeleted (editor);
    delete editor;
}

juce::Image HostedEditorWindow::grab() const
{
    return grabScreen (window.getScreenBounds());
}
