// How long a burst of service notifications keeps the GUI thread busy: the burst goes through
// the real path (client thread -> listener -> queued signal -> main window -> pacer -> tray
// balloon) and the time runs until the GUI thread has handled all of it. The pacer shows a
// few of each burst at once and the newest a second later; balloons_per_burst counts those
// shown within the burst's time. scripts/bench-notifications.sh measures the whole process
// under a steady rate.
//
// Offscreen there is no tray host, so a balloon costs next to nothing; run it on an X display
// with a tray host (for example Xvfb with trayer, QT_QPA_PLATFORM=xcb) to see the real cost.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <memory>
#include <string>
#include <thread>

#include "../tests/ControlPanelUI/FakeControlClient.h"
#include "ControlPanel/ControlPanelUI/MainWindow.h"
#include "ControlPanel/ControlPanelUI/NotificationPacer.h"
#include "ControlPanel/ControlPanelUI/SystemNotifications.h"

namespace {

// `concurrent`: the GUI thread starts handling while the client thread is still sending, as in
// the program; otherwise the whole burst is queued first.
void RunBursts(benchmark::State& state, bool concurrent) {
    const int burst = static_cast<int>(state.range(0));
    FakeControlClient* fake = nullptr;
    MainWindow window([&](vesk::INotificationHandler* handler) {
        auto client = std::make_shared<FakeControlClient>(handler);
        fake = client.get();
        return client;
    });
    auto* tray = window.findChild<SystemNotifications*>();
    auto* pacer = window.findChild<NotificationPacer*>();
    int round = 0;
    int balloons = 0;

    for (auto _ : state) {
        const std::string last = "round " + std::to_string(++round) + " last";
        const int shownBefore = tray->MessagesShown();
        const long long submittedBefore = pacer->Submitted();
        std::thread network([&] {
            for (int i = 0; i + 1 < burst; ++i) {
                fake->handler->OnNotification("round " + std::to_string(round) + " #" +
                                              std::to_string(i));
            }
            fake->handler->OnNotification(last);
        });
        if (!concurrent) {
            network.join();  // everything is queued before the GUI thread gets to it
        }
        while (pacer->Submitted() - submittedBefore < burst) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (network.joinable()) {
            network.join();
        }
        balloons += tray->MessagesShown() - shownBefore;
    }
    state.counters["balloons_per_burst"] =
        benchmark::Counter(static_cast<double>(balloons) / static_cast<double>(state.iterations()));
}
void BM_QueuedBurst(benchmark::State& state) {
    RunBursts(state, false);
}
void BM_ConcurrentBurst(benchmark::State& state) {
    RunBursts(state, true);
}

BENCHMARK(BM_QueuedBurst)
    ->Arg(1)
    ->Arg(100)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ConcurrentBurst)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
