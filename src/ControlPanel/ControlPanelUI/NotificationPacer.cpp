#include "ControlPanel/ControlPanelUI/NotificationPacer.h"

#include <QTimer>

#include <utility>

#include "log/Log.h"

NotificationPacer::NotificationPacer(ShowFunction show, int burst,
                                     std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent),
      show_(std::move(show)),
      burst_(burst),
      available_(burst),
      timer_(new QTimer(this)) {
    timer_->setInterval(static_cast<int>(interval.count()));
    connect(timer_, &QTimer::timeout, this, &NotificationPacer::Tick);
}

NotificationPacer::~NotificationPacer() = default;

void NotificationPacer::Submit(std::string text) {
    ++submitted_;
    // The log keeps every text, also those a flood keeps off the screen.
    LOG_AT(corvane::log::Info, "Service notification: {}", text);
    if (!waiting_ && available_ > 0) {
        --available_;
        if (!timer_->isActive()) {
            timer_->start();
        }
        show_(text);
    } else {
        waiting_ = std::move(text);
    }
}

bool NotificationPacer::Rested() const {
    return available_ == burst_ && !waiting_;
}

// Each interval either shows the waiting text or gives one text of the burst back.
void NotificationPacer::Tick() {
    if (waiting_) {
        std::string text = std::move(*waiting_);
        waiting_.reset();
        show_(text);
        return;
    }
    if (available_ < burst_) {
        ++available_;
    }
    if (available_ == burst_) {
        timer_->stop();
    }
}
