// The German catalogue as the program ships it (compiled into :/Localization/de.qm): the tray
// menu, the balloons and the three tabs show German texts, and no German text is cut off.
// The settings window's tabs are saved as german-*.png (96 dpi) beside this test for a person
// to look at.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTranslator>

#include <memory>

#include "FakeControlClient.h"
#include "MainWindowTestPeer.h"
#include "QtTestSupport.h"
#include "UiTestSupport.h"

using Peer = MainWindowTestPeer;

// Outside any namespace: the macro declares the catalogue bundle's global initializer.
static void RegisterCatalogues() {
    Q_INIT_RESOURCE(translations);
}

namespace {

class German : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterCatalogues();
        ASSERT_TRUE(catalogue.load(QStringLiteral(":/Localization/de.qm")));
        ASSERT_TRUE(QCoreApplication::installTranslator(&catalogue));
        window = std::make_unique<MainWindow>([this](vesk::INotificationHandler* handler) {
            auto client = std::make_shared<FakeControlClient>(handler);
            fake = client.get();
            return client;
        });
        Peer::Timer(*window)->stop();
    }
    void TearDown() override {
        window.reset();
        QCoreApplication::removeTranslator(&catalogue);
    }

    SettingsWindow* Settings() { return Peer::Settings(*window); }
    const SystemNotifications::ShownMessage& Balloon() {
        return Peer::Tray(*window)->LastMessage();
    }

    QTranslator catalogue;
    FakeControlClient* fake = nullptr;
    std::unique_ptr<MainWindow> window;
};

TEST_F(German, TrayMenuBalloonsAndTabsSpeakGerman) {
    QMenu* menu = testsupport::TrayIcon(Peer::Tray(*window))->contextMenu();
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            entries << action->text();
        }
    }
    EXPECT_EQ(entries, (QStringList{"Visualizer öffnen", "Bedienfeld öffnen", "Tracking anhalten",
                                    "Bedienfeld beenden"}));

    Peer::Updates(*window, 5);  // the service stays away past the start-up grace
    testsupport::DrainEvents();
    EXPECT_EQ(Balloon().title, "Corvane Tracking-Dienst läuft nicht");
    EXPECT_EQ(Balloon().text, "Eventuell müssen Sie ihn von Hand starten.");
    Peer::ServerMessage(*window, "Kamera getrennt");
    testsupport::DrainEvents();
    EXPECT_EQ(Balloon().title, "Corvane Tracking-Dienst");

    auto* tabs = Settings()->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "Allgemein");
    EXPECT_EQ(tabs->tabText(1), "Kamerabild");
    EXPECT_EQ(tabs->tabText(2), "Info");
}

// Every text widget on the tab being shown is at least as large as its text needs: a label
// or button narrower than its one line, or lower than its wrapped lines, cuts the text off.
void ExpectNothingCutOff(QWidget* page, const QString& tab) {
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (!widget->isVisible()) {
            continue;
        }
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            text = label->text();
            if (text.isEmpty()) {
                continue;  // a picture
            }
            if (label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << tab.toStdString() << ": " << text.toStdString();
                continue;
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            text = button->text();
        } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
            text = box->title();
            if (text.isEmpty()) {
                continue;
            }
            EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(text))
                << tab.toStdString() << ": " << text.toStdString();
            continue;
        } else {
            continue;
        }
        EXPECT_GE(widget->width(), widget->sizeHint().width())
            << tab.toStdString() << ": " << text.toStdString();
        EXPECT_GE(widget->height(), widget->minimumSizeHint().height())
            << tab.toStdString() << ": " << text.toStdString();
    }
}

TEST_F(German, NoTextIsCutOffOnAnyTab) {
    fake->connected = true;
    fake->devices[1] = {false, 1, "SKT40", vesk::CameraOrientation::FixedNormal};
    Peer::Updates(*window, 2);
    window->ShowSettingsWindow();
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return Settings()->isVisible(); }));
    auto* tabs = Settings()->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    QTabBar* bar = tabs->tabBar();
    for (int tab = 0; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        testsupport::DrainEvents();
        EXPECT_LE(bar->fontMetrics().horizontalAdvance(bar->tabText(tab)),
                  bar->tabRect(tab).width())
            << bar->tabText(tab).toStdString();
        ExpectNothingCutOff(tabs->currentWidget(), tabs->tabText(tab));
        Settings()->grab().save(QStringLiteral("german-%1.png").arg(tab));
    }
    EXPECT_EQ(qRound(Settings()->screen()->logicalDotsPerInch()), 96);
}

}  // namespace
