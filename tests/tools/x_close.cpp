// Asks an X11 window to close, the way a window manager's close button does: sends it a
// WM_DELETE_WINDOW client message. For end-to-end tests, which run without a window manager.
//
//   x_close WINDOW_ID        (decimal or 0x-hex, as xdotool prints it)
//   x_close --intern         creates the window-manager protocol atoms on a bare X server
//
// JUCE looks those atoms up only if they already exist when it starts, and on a desktop the window
// manager has always made them; on a fresh Xvfb nobody has, so run --intern before the app starts.

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: x_close WINDOW_ID | --intern\n");
        return 2;
    }

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "x_close: cannot open the display\n");
        return 1;
    }

    if (std::string (argv[1]) == "--intern")
    {
        for (const char* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING" })
            XInternAtom (display, name, False);

        XCloseDisplay (display);
        return 0;
    }

    const auto window = static_cast<Window> (std::strtoul (argv[1], nullptr, 0));

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long> (XInternAtom (display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;

    const Status sent = XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
    XCloseDisplay (display);
    return sent != 0 ? 0 : 1;
}
