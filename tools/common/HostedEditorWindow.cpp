#include "HostedEditorWindow.h"

#if JUCE_WINDOWS
 #include <vector>
 #include <windows.h>
#else
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
#endif

namespace
{
#if JUCE_WINDOWS
void prepareDisplay() {}

// The framework's windows on Windows repaint on the display's vertical blank, which Wine under
// Xvfb, with no display adapter, never reports: a changed editor would keep its old picture.
// Windows is asked to repaint the whole window, as uncovering it would, before it is grabbed.
void repaintNow (const juce::Component& window)
{
    RedrawWindow ((HWND) window.getWindowHandle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

juce::Image grabScreen (juce::Rectangle<int> area)
{
    const auto width = area.getWidth(), height = area.getHeight();
    auto* screen = GetDC (nullptr);
    auto* memory = CreateCompatibleDC (screen);
    auto* bitmap = CreateCompatibleBitmap (screen, width, height);
    auto* previous = SelectObject (memory, bitmap);
    BitBlt (memory, 0, 0, width, height, screen, area.getX(), area.getY(), SRCCOPY);
    SelectObject (memory, previous);

    // 32-bit pixels, rows from the top down, blue in the lowest byte.
    BITMAPINFO format {};
    format.bmiHeader.biSize = sizeof (format.bmiHeader);
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<juce::uint32> pixels ((size_t) (width * height));
    const auto rows = GetDIBits (memory, bitmap, 0, (UINT) height, pixels.data(), &format, DIB_RGB_COLORS);

    DeleteObject (bitmap);
    DeleteDC (memory);
    ReleaseDC (nullptr, screen);

    if (rows != height)
        return {};

    juce::Image image (juce::Image::RGB, width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto pixel = pixels[(size_t) (y * width + x)];
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (pixel >> 16), (juce::uint8) (pixel >> 8), (juce::uint8) pixel));
        }

    return image;
}
#else
// Xvfb runs without a window manager, so some window-manager atoms do not exist; the
// requests that name them fail harmlessly and must not end the program.
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

void prepareDisplay() { XSetErrorHandler (ignoreXErrors); }

void repaintNow (const juce::Component&) {}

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
#endif
} // namespace

HostedEditorWindow::HostedEditorWindow (juce::AudioPluginInstance& instanceToShow, float scale)
    : instance (instanceToShow)
{
    prepareDisplay();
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
    repaintNow (window);
    return grabScreen (window.getScreenBounds());
}
