// Dragging the frameless settings window on a real X display: with a window manager that can
// move windows it is asked to, and the window does not move itself as well; without one the
// window follows the cursor by itself.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QWindow>

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "ControlPanel/ControlPanelUI/SettingsWindow.h"
#include "FakeControlClient.h"

namespace {

// Long enough for a loaded machine; a request that was never sent is what fails the test.
constexpr qint64 kEventWaitMs = 30000;

struct XcbDisconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// A second client of the display that sees the requests sent to the root window, as a window
// manager would.
class RootWatcher {
public:
    RootWatcher() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_.get()) != 0) {
            return;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_.get(), root_, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_MOVERESIZE";
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(connection_.get(),
                                  xcb_intern_atom(connection_.get(), 0, sizeof name - 1, name),
                                  nullptr),
            &std::free);
        if (atom) {
            moveResize_ = atom->atom;
        }
        xcb_flush(connection_.get());
    }

    bool Usable() const {
        return xcb_connection_has_error(connection_.get()) == 0 && moveResize_ != XCB_NONE;
    }

    // The next move-or-resize request, while the application's events run.
    std::optional<xcb_client_message_event_t> WaitForMoveResize() {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kEventWaitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_.get())) {
                std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owner(event, &std::free);
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                    if (message->type == moveResize_) {
                        return *message;
                    }
                }
            }
            pollfd descriptor{xcb_get_file_descriptor(connection_.get()), POLLIN, 0};
            poll(&descriptor, 1, 50);
        }
        return std::nullopt;
    }

private:
    std::unique_ptr<xcb_connection_t, XcbDisconnect> connection_;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t moveResize_ = XCB_NONE;
};

class SettingsWindowMoveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));
        client->connected = true;
        window = std::make_unique<SettingsWindow>(client);
        window->EnsureContent();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->move(100, 80);
        QTRY_COMPARE_WITH_TIMEOUT(window->pos(), QPoint(100, 80), int(kEventWaitMs));
        start = window->pos();
    }

    // Presses on the title and drags by `delta`, as the mouse does.
    void DragTitle(const QPoint& delta) {
        auto* title = window->findChild<QLabel*>(QStringLiteral("titleLabel"));
        ASSERT_NE(title, nullptr);
        const QPoint grip(12, 8);
        const QPoint gripGlobal = title->mapToGlobal(grip);
        QMouseEvent press(QEvent::MouseButtonPress, grip, gripGlobal, Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(title, &press);
        QMouseEvent drag(QEvent::MouseMove, grip + delta, gripGlobal + delta, Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(title, &drag);
    }

    std::shared_ptr<FakeControlClient> client = std::make_shared<FakeControlClient>();
    std::unique_ptr<SettingsWindow> window;
    QPoint start;
};

// Run on a display whose root lists _NET_WM_MOVERESIZE among the supported requests.
TEST_F(SettingsWindowMoveTest, AWindowManagerThatMovesWindowsIsAskedTo) {
    RootWatcher watcher;
    ASSERT_TRUE(watcher.Usable());

    DragTitle(QPoint(57, 33));

    const std::optional<xcb_client_message_event_t> request = watcher.WaitForMoveResize();
    ASSERT_TRUE(request) << "no move request reached the window manager";
    EXPECT_EQ(request->window, window->windowHandle()->winId());
    EXPECT_EQ(request->data.data32[2], 8u);  // _NET_WM_MOVERESIZE_MOVE
    EXPECT_EQ(window->pos(), start) << "the window moved itself as well";
}

// Run on a bare display: nothing can move the window but itself.
TEST_F(SettingsWindowMoveTest, WithoutAWindowManagerTheWindowMovesItself) {
    const QPoint delta(57, 33);
    DragTitle(delta);
    QTRY_COMPARE_WITH_TIMEOUT(window->pos(), start + delta, int(kEventWaitMs));
}

}  // namespace
