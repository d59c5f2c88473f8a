/*
 * Meters texts with a count of free places and one repeating timer. Submit either spends a place
 * and shows the text or parks it in the single waiting slot, and Tick then shows the parked text
 * or gives a place back. The timer stops once the burst is whole.
 */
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

// What never came to be shown is still accounted for.
NotificationPacer::~NotificationPacer() {
    if (waiting_) {
        ++notShown_;
    }
    if (notShown_ > 0) {
        LOG_AT(corvane::log::Info, "Service notifications not shown: {}", notShown_);
    }
}

void NotificationPacer::Submit(std::string text) {
    ++submitted_;
    if (!waiting_ && available_ > 0) {
        --available_;
        if (!timer_->isActive()) {
            timer_->start();
        }
        Show(text);
        return;
    }
    // With a burst of 3, texts one to three show at once, the fourth waits, and a fifth replaces
    // it and counts one as not shown. The timer is already running here, since it stops only when
    // the burst is whole.
    if (waiting_) {
        ++notShown_;
    }
    waiting_ = std::move(text);
}

void NotificationPacer::CountNotShown(long long count) {
    submitted_ += count;
    notShown_ += count;
}

bool NotificationPacer::Rested() const {
    return available_ == burst_ && !waiting_;
}

// Each interval either shows the waiting text or gives one text of the burst back.
void NotificationPacer::Tick() {
    if (waiting_) {
        std::string text = std::move(*waiting_);
        // Emptied before Show, so a text submitted from inside the callback finds the slot free
        // and is kept.
        waiting_.reset();
        Show(text);
        return;
    }
    if (available_ < burst_) {
        ++available_;
    }
    if (available_ == burst_) {
        timer_->stop();
    }
}

void NotificationPacer::Show(const std::string& text) {
    if (notShown_ > 0) {
        LOG_AT(corvane::log::Info, "Service notifications not shown: {}", notShown_);
        notShown_ = 0;
    }
    LOG_AT(corvane::log::Info, "Service notification: {}", text);
    show_(text);
}
