#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QTimer;

// Paces the service's notifications on their way to the tray. Every text is written to the
// log. Up to `burst` texts are shown at once, in order; after that one more may be shown per
// `interval`, and texts that arrive faster wait in a single place, where a newer text takes
// the place of an older one. So a flood costs about one balloon per interval (each balloon
// costs the GUI thread milliseconds with a real tray host, and some memory), and ordinary use
// shows everything. GUI thread only.
class NotificationPacer : public QObject {
    Q_OBJECT

public:
    using ShowFunction = std::function<void(const std::string& text)>;

    NotificationPacer(ShowFunction show, int burst, std::chrono::milliseconds interval,
                      QObject* parent);
    ~NotificationPacer() override;

    void Submit(std::string text);

    // Texts submitted so far, and whether the whole burst is available again with nothing
    // waiting; for tests and benchmarks.
    long long Submitted() const { return submitted_; }
    bool Rested() const;

private:
    void Tick();

    ShowFunction show_;
    int burst_;
    int available_;  // texts that may be shown at once
    QTimer* timer_;  // runs while the burst is not whole or a text waits
    std::optional<std::string> waiting_;
    long long submitted_ = 0;
};
