#include "platform/TopLevelWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::platform {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
    void operator()(void* data) const {
        if (data != nullptr) {
            XFree(data);
        }
    }
};

int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

// Windows can vanish while they are being looked at; Xlib's default handler would end the
// process on the resulting BadWindow. Errors are ignored while this object lives.
class ScopedErrorHandler {
public:
    explicit ScopedErrorHandler(Display* display)
        : display_(display), previous_(XSetErrorHandler(IgnoreXError)) {}
    ~ScopedErrorHandler() {
        XSync(display_, False);  // deliver pending errors to our handler, not the previous one
        XSetErrorHandler(previous_);
    }
    ScopedErrorHandler(const ScopedErrorHandler&) = delete;
    ScopedErrorHandler& operator=(const ScopedErrorHandler&) = delete;

private:
    Display* display_;
    XErrorHandler previous_;
};

class WindowFinder {
public:
    WindowFinder(Display* display, std::string title)
        : display_(display),
          title_(std::move(title)),
          netWmName_(XInternAtom(display, "_NET_WM_NAME", False)),
          utf8String_(XInternAtom(display, "UTF8_STRING", False)),
          wmState_(XInternAtom(display, "WM_STATE", False)) {}

    // Top-level windows are the root's children without a window manager; a reparenting
    // window manager puts each client (the window that carries WM_STATE) inside a frame.
    std::optional<Window> Find() {
        const std::vector<Window> children = Children(DefaultRootWindow(display_));
        for (auto it = children.rbegin(); it != children.rend(); ++it) {  // topmost first
            if (TitleIs(*it)) {
                return *it;
            }
            if (auto client = FindClientBelow(*it, kFrameDepth)) {
                return client;
            }
        }
        return std::nullopt;
    }

private:
    static constexpr int kFrameDepth = 3;

    std::vector<Window> Children(Window window) const {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) {
            return {};
        }
        std::unique_ptr<Window, XFreeDeleter> owner(children);
        return std::vector<Window>(children, children + count);
    }

    std::optional<Window> FindClientBelow(Window window, int depth) const {
        if (depth == 0) {
            return std::nullopt;
        }
        for (const Window child : Children(window)) {
            if (HasProperty(child, wmState_) && TitleIs(child)) {
                return child;
            }
            if (auto client = FindClientBelow(child, depth - 1)) {
                return client;
            }
        }
        return std::nullopt;
    }

    bool HasProperty(Window window, Atom property) const {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const int status =
            XGetWindowProperty(display_, window, property, 0, 0, False, AnyPropertyType, &type,
                               &format, &items, &after, &data);
        std::unique_ptr<unsigned char, XFreeDeleter> owner(data);
        return status == Success && type != None;
    }

    bool TitleIs(Window window) const {
        if (auto name = NetWmName(window)) {
            return *name == title_;
        }
        if (auto name = WmName(window)) {
            return *name == title_;
        }
        return false;
    }

    std::optional<std::string> NetWmName(Window window) const {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Titles longer than this cannot equal ours anyway.
        const long maxLongs = static_cast<long>(title_.size() / 4 + 2);
        const int status = XGetWindowProperty(display_, window, netWmName_, 0, maxLongs, False,
                                              utf8String_, &type, &format, &items, &after, &data);
        std::unique_ptr<unsigned char, XFreeDeleter> owner(data);
        if (status != Success || type != utf8String_ || format != 8 || data == nullptr) {
            return std::nullopt;
        }
        if (after != 0) {
            return std::string();  // longer than ours: present, but no match
        }
        return std::string(reinterpret_cast<const char*>(data), items);
    }

    std::optional<std::string> WmName(Window window) const {
        XTextProperty property{};
        if (XGetWMName(display_, window, &property) == 0 || property.value == nullptr) {
            return std::nullopt;
        }
        std::unique_ptr<unsigned char, XFreeDeleter> owner(property.value);
        if (property.format != 8) {
            return std::nullopt;
        }
        if (property.encoding == utf8String_ || property.encoding == XA_STRING) {
            // Titles are compared byte for byte; ours is ASCII, where Latin-1 and UTF-8 agree.
            return std::string(reinterpret_cast<const char*>(property.value), property.nitems);
        }
        char** list = nullptr;
        int count = 0;
        if (Xutf8TextPropertyToTextList(display_, &property, &list, &count) < Success ||
            list == nullptr) {
            return std::nullopt;
        }
        std::string text = count > 0 && list[0] != nullptr ? list[0] : "";
        XFreeStringList(list);
        return text;
    }

    Display* display_;
    std::string title_;
    Atom netWmName_;
    Atom utf8String_;
    Atom wmState_;
};

void Restore(Display* display, Window window) {
    // Mapping de-iconifies a client and shows a window that no manager looks after.
    XMapRaised(display, window);

    // A window manager decides about focus and stacking itself; ask it to activate the window
    // as a direct request of the user, which starting the program again is.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source indication: pager, i.e. on the user's behalf
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

bool FindAndRestore(Display* display, const std::string& title) {
    ScopedErrorHandler errors(display);
    const std::optional<Window> window = WindowFinder(display, title).Find();
    if (!window) {
        return false;
    }
    Restore(display, *window);
    return true;
}

// A server that takes the connection and never answers holds XOpenDisplay, and with it the
// start, for ever. A real one answers in milliseconds.
constexpr auto kServerAnswerWait = std::chrono::seconds(3);

struct Search {
    std::promise<bool> restored;
    std::atomic<bool> abandoned{false};
};

void RunSearch(const std::shared_ptr<Search>& search, const std::string& title) {
    DisplayPtr display(XOpenDisplay(nullptr));
    // Given up on: the start has gone on as if nothing was found, so touch nothing now.
    const bool restored = display && !search->abandoned && FindAndRestore(display.get(), title);
    search->restored.set_value(restored);
}

}  // namespace

bool RestoreTopLevelWindow(const std::string& title) {
    auto search = std::make_shared<Search>();
    std::future<bool> restored = search->restored.get_future();
    std::thread worker;
    try {
        worker = std::thread([search, title] { RunSearch(search, title); });
    } catch (const std::system_error&) {
        RunSearch(search, title);
        return restored.get();
    }
    if (restored.wait_for(kServerAnswerWait) == std::future_status::ready) {
        worker.join();
        return restored.get();
    }
    // The thread owns everything it uses and ends whenever the server does answer or goes.
    search->abandoned = true;
    worker.detach();
    return false;
}

}  // namespace corvane::platform
