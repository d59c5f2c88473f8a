#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QTimer;

// Paces the service's notifications on their way to the tray. Up to `burst` texts are shown
// at once, in order; after that one more may be shown per `interval`, and texts that arrive
// faster wait in a single place, where a newer text takes the place of an older one. So a
// flood costs about one balloon per interval (each balloon costs the GUI thread milliseconds
// with a real tray host, and some memory), and ordinary use shows everything.
//
// The log has what is shown, as it is shown, and before it the number of texts not shown
// since the last one, so a flood writes about two lines per interval and cannot rotate away
// what the log held before it. GUI thread only.
class NotificationPacer : public QObject {
    Q_OBJECT

public:
    using ShowFunction = std::function<void(const std::string& text)>;

    NotificationPacer(ShowFunction show, int burst, std::chrono::milliseconds interval,
                      QObject* parent);
    ~NotificationPacer() override;

    void Submit(std::string text);
    // Texts that reached the program but were dropped on their way here, unseen.
    void CountNotShown(long long count);

    // Texts submitted or counted so far, and whether the whole burst is available again with
    // nothing waiting; for tests and benchmarks.
    long long Submitted() const { return submitted_; }
    bool Rested() const;

private:
    void Tick();
    void Show(const std::string& text);

    ShowFunction show_;
    int burst_;
    int available_;  // texts that may be shown at once
    QTimer* timer_;  // runs while the burst is not whole or a text waits
    std::optional<std::string> waiting_;
    long long submitted_ = 0;
    long long notShown_ = 0;  // since the last text shown
};
