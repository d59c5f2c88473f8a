// The titled-window search against a private X server: which windows count as "the" window,
// and that a found one ends up mapped.

// gtest first: Xlib's macros (None, Bool, Status) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/TopLevelWindow.h"

// Launches an Xvfb for the whole suite, builds each case's windows over the test's own X
// connection, calls RestoreTopLevelWindow and then reads back which windows are mapped. That
// function is handed only a title, so the DISPLAY variable is what leads it to the private server
// and has to be set first. The last test does without Xvfb and points DISPLAY at nothing, at an
// unserved display and at a socket that stays silent.
extern char** environ;

namespace {

const char* const kTitle = "Corvane Tessaly";

// An Xvfb of our own; -displayfd lets it pick a free display, so tests can run in parallel.
class PrivateXServer {
public:
    // Blocks until Xvfb reports its display number or closes the pipe. On every failure display_
    // stays empty, which is how callers learn that there is no server.
    PrivateXServer() {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        // The child gets the write end by its number. That works because pipe() sets no
        // close-on-exec flag, so the descriptor is still open under the same number after the
        // exec.
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd,  "-nolisten",
                                         "tcp",  "-screen",    "0", "640x480x24"};
        std::vector<char*> argv;
        // argv points into the strings of args, so args must not change or go away before the
        // spawn.
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // Must happen before the read loop: while this process holds a write end, read() would
        // never report end of file, and an Xvfb that exits without printing a number would hang
        // the suite.
        close(fds[1]);
        if (spawned != 0) {
            // pid_ has no defined value after a failed spawn, so it is reset for the destructor's
            // check.
            pid_ = 0;
            close(fds[0]);
            return;
        }
        std::string number;
        char c = 0;
        // Xvfb writes the number and a newline, so "57\n" becomes display ":57". If it exits
        // first, read() returns 0 and number stays empty.
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) {
            display_ = ":" + number;
        }
    }
    ~PrivateXServer() {
        // With pid_ 0, kill() would signal this test's whole process group. waitpid then reaps the
        // server so that no zombie is left.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::optional<std::string>& Display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::optional<std::string> display_;
};

// An absent name means that the property is not set at all, which is different from setting it to
// an empty string.
struct WindowSetup {
    std::optional<std::string> netWmName;  // _NET_WM_NAME, UTF-8
    std::optional<std::string> wmName;     // WM_NAME, STRING
    bool insideFrame = false;              // a client (with WM_STATE) in an untitled frame
};

struct Case {
    const char* what;
    std::vector<WindowSetup> windows;
    int expectedMapped;  // index of the window that must be found and mapped, or -1
};

// GoogleTest finds this by argument-dependent lookup and prints the description where it would
// otherwise dump the bytes of the Case.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

class TopLevelWindowTest : public ::testing::TestWithParam<Case> {
protected:
    // Runs once before the first case, so the cases share one server and one connection. display_
    // stays null if either the server or the connection fails.
    static void SetUpTestSuite() {
        server_ = new PrivateXServer;
        if (server_->Display()) {
            setenv("DISPLAY", server_->Display()->c_str(), 1);
            display_ = XOpenDisplay(nullptr);
        }
    }
    static void TearDownTestSuite() {
        // The connection is closed while the server still runs, because Xlib's default reaction to
        // a lost connection is to exit the process.
        if (display_ != nullptr) {
            XCloseDisplay(display_);
            display_ = nullptr;
        }
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (display_ == nullptr) {
            GTEST_SKIP() << "no private X server (Xvfb) could be started";
        }
    }

    void TearDown() override {
        // created_ holds only direct children of the root. Destroying a frame destroys the client
        // inside it as well, so listing the client too would lead to a BadWindow error.
        for (const Window w : created_) {
            XDestroyWindow(display_, w);
        }
        XSync(display_, False);
    }

    // Returns the window whose title was set (the client, for a framed one); all unmapped.
    Window Create(const WindowSetup& setup) {
        const Window root = DefaultRootWindow(display_);
        Window parent = root;
        // No window manager runs here, so the frame is built by hand. It is mapped from the start
        // while the client is not, and the test checks the client.
        if (setup.insideFrame) {
            parent = XCreateSimpleWindow(display_, root, 0, 0, 120, 90, 0, 0, 0);
            created_.push_back(parent);
            XMapWindow(display_, parent);
        }
        const Window window = XCreateSimpleWindow(display_, parent, 0, 0, 100, 80, 0, 0, 0);
        if (!setup.insideFrame) {
            created_.push_back(window);
        }
        if (setup.netWmName) {
            XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False),
                            XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(setup.netWmName->data()),
                            static_cast<int>(setup.netWmName->size()));
        }
        if (setup.wmName) {
            XStoreName(display_, window, setup.wmName->c_str());
        }
        if (setup.insideFrame) {
            // Xlib takes format 32 data as an array of long, even where long has 64 bits; the
            // count of 2 below is in items, not bytes. WM_STATE serves as both the property's name
            // and its type.
            const long state[2] = {0 /* withdrawn */, 0};
            const Atom wmState = XInternAtom(display_, "WM_STATE", False);
            XChangeProperty(display_, window, wmState, wmState, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(state), 2);
        }
        // Waits until the server has handled the queued requests, so the windows and their
        // properties exist for other connections too before the search starts.
        XSync(display_, False);
        return window;
    }

    bool IsMapped(Window window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window, &attributes);
        // A mapped window under an unmapped parent is IsUnviewable and counts as mapped here.
        return attributes.map_state != IsUnmapped;
    }

    static PrivateXServer* server_;
    static Display* display_;
    std::vector<Window> created_;
};

PrivateXServer* TopLevelWindowTest::server_ = nullptr;
Display* TopLevelWindowTest::display_ = nullptr;

// Checks every window, not just the wanted one. With expectedMapped 1 the call must return true,
// window 0 must stay unmapped and window 1 must be mapped. With -1 it must return false, and since
// no index equals -1, all windows must stay unmapped.
TEST_P(TopLevelWindowTest, FindsOnlyTheExactTitleAndMapsIt) {
    const Case& c = GetParam();
    std::vector<Window> windows;
    for (const WindowSetup& setup : c.windows) {
        windows.push_back(Create(setup));
    }

    const bool found = corvane::platform::RestoreTopLevelWindow(kTitle);

    XSync(display_, False);
    EXPECT_EQ(found, c.expectedMapped >= 0);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        EXPECT_EQ(IsMapped(windows[i]), static_cast<int>(i) == c.expectedMapped) << "window " << i;
    }
}

// The legacy name counts only when there is no UTF-8 name: the same kTitle in WM_NAME is found on
// its own but not beside "Settings". Each description also becomes part of a test name, so it must
// stay unique after the conversion below.
INSTANTIATE_TEST_SUITE_P(
    Titles, TopLevelWindowTest,
    ::testing::Values(Case{"utf8 name", {{kTitle, std::nullopt, false}}, 0},
                      Case{"legacy name only", {{std::nullopt, kTitle, false}}, 0},
                      Case{"client inside a window manager frame", {{kTitle, kTitle, true}}, 0},
                      Case{"the right one among others",
                           {{"Corvane", std::nullopt, false}, {kTitle, std::nullopt, false}},
                           1},
                      Case{"longer title", {{"Corvane Tessaly 2", "Corvane Tessaly 2", false}}, -1},
                      Case{"prefix of the title", {{"Corvane Tessal", std::nullopt, false}}, -1},
                      Case{"other case", {{"corvane tessaly", "corvane tessaly", false}}, -1},
                      Case{"utf8 name wins over a legacy name", {{"Settings", kTitle, false}}, -1},
                      Case{"untitled windows", {{std::nullopt, std::nullopt, false}}, -1}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name;
        // Test names may hold only letters, digits and underscores, so "utf8 name" becomes
        // "utf8_name". The cast is needed because isalnum is undefined for negative char values.
        for (const char ch : std::string(info.param.what)) {
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

// A loopback TCP port that takes connections (the kernel completes them) and never says a word:
// an X server that hangs. DisplayName() reaches it through Xlib's host:number form, 6000 + number.
class SilentListener {
public:
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0 from the zero initialisation, so bind() picks a free one and
        // getsockname() reads it back. After a failure port_ remains 0 and DisplayName() is empty.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // Empty when no port below 6000 + 65535 could be had.
    std::optional<std::string> DisplayName() const {
        if (port_ <= 6000) {
            return std::nullopt;
        }
        return "127.0.0.1:" + std::to_string(port_ - 6000);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The silent server differs from the other two displays in that connecting succeeds and only the
// reply is missing, so a check for a refused connection is not enough. `silent` has to live until
// the last call returns, as its destructor closes the port.
TEST(TopLevelWindowWithoutAnsweringDisplay, FindsNothing) {
    testsupport::ScopedEnvironment environment;
    environment.Unset("DISPLAY");
    EXPECT_FALSE(corvane::platform::RestoreTopLevelWindow(kTitle));
    environment.Set("DISPLAY", ":32767");  // a display nobody serves
    EXPECT_FALSE(corvane::platform::RestoreTopLevelWindow(kTitle));

    // Without a bound this never returns; the test's time-out then fails it.
    SilentListener silent;
    ASSERT_TRUE(silent.DisplayName()) << "no loopback port for the silent server";
    environment.Set("DISPLAY", *silent.DisplayName());
    EXPECT_FALSE(corvane::platform::RestoreTopLevelWindow(kTitle));
}

}  // namespace
