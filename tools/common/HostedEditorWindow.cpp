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

// What the window shows, read from the window itself, which Wine keeps whether or not the X
// server has mapped it yet. The framework's windows on Windows repaint on the display's
// vertical blank, which Wine under Xvfb, with no display adapter, never reports: Windows is
// first asked to repaint the whole window, as uncovering it would.
juce::Image grabWindow (const juce::Component& window)
{
    auto* hwnd = (HWND) window.getWindowHandle();
    RedrawWindow (hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);

    RECT client {};
    GetClientRect (hwnd, &client);
    const auto width = (int) client.right, height = (int) client.bottom;
    auto* source = GetDC (hwnd);
    auto* memory = CreateCompatibleDC (source);
    auto* bitmap = CreateCompatibleBitmap (source, width, height);
    auto* previous = SelectObject (memory, bitmap);
    BitBlt (memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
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
    ReleaseDC (hwnd, source);

    if (width <= 0 || rows != height)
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

juce::Image grabWindow (const juce::Component& window)
{
    return grabScreen (window.getScreenBounds());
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
    return grabWindow (window);
}
