// Which catalogue entry every text of the user interface comes from. A translator stands in for
// a catalogue and answers each lookup with a key naming its context, source text and
// disambiguation, so a text looked up in the wrong context, or shown without a lookup, shows
// up as the wrong key.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QTranslator>
#include <QXmlStreamReader>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "FakeControlClient.h"
#include "LauncherTestSupport.h"
#include "MainWindowTestPeer.h"
#include "QtTestSupport.h"

using Peer = MainWindowTestPeer;

namespace {

// The catalogue contexts of the user interface; Qt's own contexts are left to Qt.
const std::set<std::string> kOwnContexts = {
    "MainWindow",     "ControlPanelUI", "SystemNotifications", "VeskControlPanel",
    "SettingsWindow", "StatusWidget",   "DeviceStatusPanel",   "QWidget"};

// Key("MainWindow", "Open Visualizer") gives "{MainWindow|Open Visualizer|}". The three values go
// into one arg() call, which replaces all markers in a single pass, so a "%1" inside the source
// text survives for a later arg(). Chained calls would put the disambiguation into that "%1"
// instead.
QString Key(const char* context, const char* source, const char* disambiguation = "") {
    return QStringLiteral("{%1|%2|%3}")
        .arg(QString::fromUtf8(context), QString::fromUtf8(source),
             QString::fromUtf8(disambiguation));
}

using Lookup = std::tuple<std::string, std::string, std::string>;

// Answers lookups with their key and records each one, so tests can check both what is shown and
// what was asked for.
class KeyTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char* disambiguation,
                      int) const override {
        // A null QString tells Qt that this translator has no entry, and Qt falls back to the next
        // translator or the source text. The pointer checks come first because a std::string must
        // not be built from null.
        if (context == nullptr || source == nullptr || kOwnContexts.count(context) == 0) {
            return QString();
        }
        // A lookup without a disambiguation may pass null; treating it as "" gives it the same key
        // and the same set entry as an empty one.
        const char* dis = disambiguation != nullptr ? disambiguation : "";
        {
            // Qt allows translate() to be called from any thread, so the set is guarded. The lock
            // covers just the insertion; the key is built after it is released.
            std::lock_guard<std::mutex> lock(mutex_);
            lookups_.emplace(context, source, dis);
        }
        return Key(context, source, dis);
    }
    // A QTranslator with no file loaded counts as empty, and installTranslator() returns false for
    // an empty one, which would stop SetUp at its first assertion.
    bool isEmpty() const override { return false; }

    // Returns a copy made under the lock, so callers can loop over it while further lookups are
    // recorded.
    std::set<Lookup> Lookups() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lookups_;
    }

private:
    // Both members are mutable because translate() is const in QTranslator and still has to
    // record. The set keeps one entry however often a text is looked up.
    mutable std::mutex mutex_;
    mutable std::set<Lookup> lookups_;
};

// Lays the text out as HTML and reads back what a user would see: tags vanish and a line feed
// becomes a space, so expected texts must be written in that form.
QString Rendered(const QLabel* label) {
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

class Translation : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the window exists, because texts looked up during construction would
        // otherwise stay in English and be missing from the record.
        ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
        window = std::make_unique<MainWindow>([this](vesk::INotificationHandler* handler) {
            auto client = std::make_shared<FakeControlClient>(handler);
            client->serverVersion = "1.2.3";
            // Non-owning: the client belongs to the shared_ptr handed to the window, so `fake`
            // must not be used after the window is reset.
            fake = client.get();
            return client;
        });
        // With the timer stopped, updates happen when a test asks for them, and no tick slips in
        // between changing the fake and checking the texts.
        Peer::Timer(*window)->stop();
    }
    void TearDown() override {
        // The window goes while the translator is still installed, so it is no longer there for
        // the language change event that the removal sends. This also runs when SetUp fails early;
        // resetting an empty pointer does nothing.
        window.reset();
        QCoreApplication::removeTranslator(&translator);
    }

    SettingsWindow* Settings() { return Peer::Settings(*window); }
    SystemNotifications* Tray() { return Peer::Tray(*window); }
    QString ToolTip() { return testsupport::TrayIcon(Tray())->toolTip(); }
    QString Tracking() { return testsupport::TrackingStatus(Settings()); }
    QString Camera() { return testsupport::CameraStatus(Settings()); }

    QStringList LabelTexts() {
        QStringList texts;
        for (QLabel* label : Settings()->findChildren<QLabel*>()) {
            texts << Rendered(label);
        }
        return texts;
    }
    // The texts of every widget of type T in the settings window, sorted.
    template <typename T, typename Text>
    QStringList TextsOf(Text text) {
        QStringList texts;
        for (T* widget : Settings()->findChildren<T*>()) {
            texts << text(widget);
        }
        // findChildren follows the object tree, so sorting keeps the comparison independent of the
        // order in which widgets were created. Expected lists must be written in sorted order,
        // where an empty text comes first.
        texts.sort();
        return texts;
    }

    // Drives the window through every state that shows a text of its own.
    void RunThroughStates() {
        // The steps build on each other: the device is added after the connection is up, and
        // pausing changes that same device.
        Peer::Updates(*window, 5);  // service down past the grace period
        fake->connected = true;
        Peer::Update(*window);  // no device
        fake->devices[1] = {false, 1, "SKT40", vesk::CameraOrientation::FixedNormal};
        Peer::Update(*window);  // tracking
        fake->devices[1].paused = true;
        Peer::Update(*window);  // paused
        Peer::ServerMessage(*window, "abc");
        // Lets queued events run, so that the lookup of the message text is recorded before the
        // caller reads the lookups.
        testsupport::DrainEvents();
    }

    KeyTranslator translator;
    FakeControlClient* fake = nullptr;
    std::unique_ptr<MainWindow> window;
};

// Looks at the texts as construction leaves them, before any update has run.
TEST_F(Translation, ConstructedWindowsShowTheirCatalogueEntries) {
    EXPECT_EQ(Peer::OpenControlPanel(*window)->text(), Key("MainWindow", "Open Control Panel"));
    EXPECT_EQ(Peer::OpenVisualiser(*window)->text(), Key("MainWindow", "Open Visualizer"));
    // The neighbouring actions use the context MainWindow, this one ControlPanelUI. The English
    // text would look right either way; the key tells them apart.
    EXPECT_EQ(Peer::Pause(*window)->text(), Key("ControlPanelUI", "Pause Tracking"));
    EXPECT_EQ(Peer::Quit(*window)->text(),
              Key("MainWindow", "Quit Control Panel", "Close Application"));
    EXPECT_EQ(window->windowTitle(), Key("MainWindow", "Vesk Motion Software"));
    EXPECT_EQ(ToolTip(), Key("SystemNotifications", "Corvane tracking service not connected"));

    const QString title = Key("ControlPanelUI", "Corvane Tessaly", "Window Title");
    EXPECT_EQ(Settings()->windowTitle(), title);
    auto* tabs = Settings()->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), Key("VeskControlPanel", "General", "Tab Title"));
    EXPECT_EQ(tabs->tabText(1), Key("VeskControlPanel", "Camera Feed", "Tab Title"));
    EXPECT_EQ(tabs->tabText(2), Key("VeskControlPanel", "About", "Tab Title"));

    // Compares the complete list, so an added, removed or untitled group box fails too. The empty
    // QString stands for the one box without a title.
    EXPECT_EQ(TextsOf<QGroupBox>([](QGroupBox* box) { return box->title(); }),
              (QStringList{QString(), Key("VeskControlPanel", "Camera Feed Orientation"),
                           Key("VeskControlPanel", "System Settings", "System Settings label"),
                           Key("VeskControlPanel", "Tracking Status", "Tracking Status label")}));
    EXPECT_EQ(TextsOf<QCheckBox>([](QCheckBox* box) { return box->text(); }),
              QStringList{Key("VeskControlPanel", "Allow Images")});
    // Joins the first two items of each combo box into one string; a second combo box in the
    // window would add another entry and fail.
    EXPECT_EQ(TextsOf<QComboBox>(
                  [](QComboBox* box) { return box->itemText(0) + "," + box->itemText(1); }),
              QStringList{Key("VeskControlPanel", "Default") + "," +
                          Key("VeskControlPanel", "Reversed")});
    const QStringList buttons = TextsOf<QPushButton>([](QPushButton* b) { return b->text(); });
    for (const char* text : {"Troubleshooting Guide", "Show Software Log", "Open Visualizer"}) {
        EXPECT_TRUE(buttons.contains(Key("VeskControlPanel", text))) << text;
    }

    const QStringList labels = LabelTexts();
    // "Disconnected" comes from the context QWidget here, but from StatusWidget once an update has
    // run, so a catalogue needs both entries.
    const QString expected[] = {
        title,
        Key("VeskControlPanel", "Web Applications"),
        Key("VeskControlPanel",
            "The WebSocket server is not supported in this version of the tracking software."),
        Key("VeskControlPanel", "Find out more >"),
        Key("VeskControlPanel",
            "Send camera images to apps that request it. This is necessary for apps that use "
            "the Image API."),
        // Rich text: the line feed of the source is laid out as a space.
        Key("VeskControlPanel",
            "Mount camera before choosing camera feed orientation.\nIn the correct orientation, "
            "hands are visible in the Visualizer pointing upwards, with arms entering the view "
            "from the bottom of the screen.")
            .replace('\n', ' '),
        // Names, texts and tips of the status lines.
        Key("StatusWidget", "%1 Status").arg(Key("DeviceStatusPanel", "Camera")),
        Key("StatusWidget", "%1 Status").arg(Key("DeviceStatusPanel", "Tracking Software")),
        Key("QWidget", "Disconnected"),
        Key("StatusWidget", "N/A"),
        // Never translated.
        "Hand Tracking",
        "Software Version:",
        "Corvane Camera Device S/N:",
        "Firmware Revision:",
    };
    for (const QString& text : expected) {
        EXPECT_TRUE(labels.contains(text)) << text.toStdString();
    }
    // The labels go on after these prefixes, so they are matched by substring, and exactly one
    // label may contain each.
    for (const char* prefix : {"Developers: ", "Resources: ", "Support: "}) {
        const QString start = Key("SettingsWindow", prefix);
        EXPECT_EQ(labels.filter(start).size(), 1) << prefix;
    }
    auto* trackingLine = Settings()->findChild<StatusWidget*>(QStringLiteral("trackingStatus"));
    ASSERT_NE(trackingLine, nullptr);
    EXPECT_EQ(trackingLine->statusTip(), Key("QWidget", "Corvane Tracking Service Not Running"));

    // The version captions stay untranslated once the values are filled in, too.
    Settings()->UpdateVersionInfo();
    // "1.2.3" is the fake's serverVersion from SetUp. With no device added, the camera line shows
    // "Unknown", and its caption changes from "S/N:" to "Device ID:".
    EXPECT_TRUE(LabelTexts().contains("Software Version: 1.2.3"));
    EXPECT_TRUE(LabelTexts().contains("Corvane Camera Device ID: Unknown"));
}

// Walks one window through service down, no device, tracking, paused and a service message. Each
// step starts from the state the previous one left, so the order matters.
TEST_F(Translation, UpdatesShowTheirCatalogueEntries) {
    testsupport::LogTail log;
    Peer::Updates(*window, 5);
    // Two lookups, one filled into the other: "{MainWindow|Corvane {MainWindow|Tracking Service|}
    // is not running|}".
    const QString notRunning =
        Key("MainWindow", "Corvane %1 is not running").arg(Key("MainWindow", "Tracking Service"));
    EXPECT_EQ(ToolTip(), notRunning);
    EXPECT_EQ(Tray()->LastMessage().title, notRunning);
    EXPECT_EQ(Tray()->LastMessage().text, Key("MainWindow", "You may need to start it manually.",
                                              "Service not running detail text"));
    EXPECT_EQ(Tracking(), Key("StatusWidget", "Stopped"));
    EXPECT_EQ(Camera(), Key("StatusWidget", "Disconnected"));
    EXPECT_NE(log.NewText().find("Corvane Tracking Service is not running"), std::string::npos)
        << "the log is not translated";

    fake->connected = true;
    Peer::Update(*window);
    EXPECT_EQ(ToolTip(), Key("MainWindow", "Corvane tracking device not connected"));
    EXPECT_EQ(Tracking(), Key("StatusWidget", "Idle"));
    EXPECT_EQ(Peer::Pause(*window)->text(), Key("ControlPanelUI", "Pause Tracking"));

    fake->devices[1] = {false, 1, "SKT40", vesk::CameraOrientation::FixedNormal};
    Peer::Update(*window);
    EXPECT_EQ(ToolTip(), Key("MainWindow", "Corvane tracking device connected"));
    EXPECT_EQ(Tracking(), Key("StatusWidget", "Tracking"));
    EXPECT_EQ(Camera(), Key("StatusWidget", "Stereo KT40 connected"));
    EXPECT_EQ(Peer::Pause(*window)->text(), Key("ControlPanelUI", "Pause Tracking"));

    fake->devices[1].paused = true;
    Peer::Update(*window);
    EXPECT_EQ(ToolTip(), Key("MainWindow", "Tracking paused"));
    EXPECT_EQ(Tracking(), Key("StatusWidget", "Paused"));
    EXPECT_EQ(Peer::Pause(*window)->text(), Key("ControlPanelUI", "Resume Tracking"));

    Peer::ServerMessage(*window, "abc");
    // The balloon for the stopped service was the first message, so a count of 2 means the new one
    // has arrived. Without this wait, the checks below could read the older balloon.
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return Tray()->MessagesShown() == 2; }));
    EXPECT_EQ(Tray()->LastMessage().title, Key("MainWindow", "Corvane Tracking Service"));
    // The service's own text serves as the source of a lookup, so "abc" comes back as
    // "{MainWindow|abc|}".
    EXPECT_EQ(Tray()->LastMessage().text, Key("MainWindow", "abc"));
}

// The orientation items and the comparison with the chosen item use the same translation.
TEST_F(Translation, TranslatedOrientationChoiceStillReachesTheService) {
    fake->devices[1] = {};
    auto* combo = Settings()->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);

    // A combo box reports changes only, and it starts at index 0; going to 1 and back makes both
    // choices count.
    combo->setCurrentIndex(1);
    combo->setCurrentIndex(0);
    // Index 1 (Reversed) has to send fixed-inverted and index 0 (Default) fixed-normal, one
    // command per choice and in this order.
    EXPECT_EQ(fake->SentStartingWith("SetCameraOrientation"),
              (std::vector<std::string>{"SetCameraOrientation:1,fixed-inverted",
                                        "SetCameraOrientation:1,fixed-normal"}));
}

#ifdef VESK_EXTRACTED_CATALOGUE
// Reads the (context, source, disambiguation) of every message of a Qt Linguist file.
// The entries of a catalogue file; with `translatedOnly`, only those with a finished
// translation.
std::set<Lookup> ReadCatalogue(const QString& path, bool translatedOnly = false) {
    std::set<Lookup> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded and an empty set returned.
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return entries;
    }
    QXmlStreamReader xml(&file);
    std::string context;
    std::string source;
    std::string comment;
    bool translated = false;
    // Collects the fields of a message at their start tags and stores them at its end tag.
    // `context` is kept across messages, because a context gives its name once for all the
    // messages in it.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("name")) {
                context = xml.readElementText().toStdString();
            } else if (name == QLatin1String("message")) {
                // A message without a comment element has no disambiguation; without this reset it
                // would inherit the one of the message before.
                source.clear();
                comment.clear();
                translated = false;
            } else if (name == QLatin1String("translation")) {
                // Finished means no type attribute, which Linguist uses for marks such as
                // "unfinished", and a text that is not empty.
                translated = xml.attributes().value(QLatin1String("type")).isEmpty() &&
                             !xml.readElementText().isEmpty();
            } else if (name == QLatin1String("source")) {
                source = xml.readElementText().toStdString();
            } else if (name == QLatin1String("comment")) {
                comment = xml.readElementText().toStdString();
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            if (translated || !translatedOnly) {
                entries.emplace(context, source, comment);
            }
        }
    }
    // atEnd() is also true after a parse error, so a broken file ends the loop quietly and is
    // reported only here.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return entries;
}

// A text that lupdate cannot find never reaches a translator, and stays English for good.
TEST_F(Translation, EveryTextLookedUpIsInTheExtractedCatalogue) {
    RunThroughStates();
    Settings();  // the settings window looks its texts up when its widgets are built
    const std::set<Lookup> catalogue = ReadCatalogue(QStringLiteral(VESK_EXTRACTED_CATALOGUE));
    ASSERT_FALSE(catalogue.empty());

    const std::set<Lookup> lookups = translator.Lookups();
    // Proof that the texts of both windows were looked up through this translator.
    ASSERT_EQ(lookups.count({"VeskControlPanel", "General", "Tab Title"}), 1u);
    // This text belongs to the paused state, so finding it shows that the run through the states
    // got that far.
    ASSERT_EQ(lookups.count({"MainWindow", "Tracking paused", ""}), 1u);
    for (const Lookup& lookup : lookups) {
        if (std::get<1>(lookup) == "abc") {
            continue;  // a service notification: its text is the lookup key by design
        }
        // The whole triple has to match: the right text under another context or disambiguation
        // counts as missing. Catalogue entries that were not looked up are not reported.
        EXPECT_EQ(catalogue.count(lookup), 1u)
            << std::get<0>(lookup) << " | " << std::get<1>(lookup) << " | " << std::get<2>(lookup);
    }
}

// Each catalogue in translations/ translates every text there is; a new or changed text
// without one would show in English in the middle of German ones.
TEST(Catalogues, TranslateEveryExtractedText) {
    const std::set<Lookup> texts = ReadCatalogue(QStringLiteral(VESK_EXTRACTED_CATALOGUE));
    ASSERT_FALSE(texts.empty());
    // Unfinished entries are left out of this set, so they are reported below just like missing
    // ones.
    const std::set<Lookup> german = ReadCatalogue(QStringLiteral(VESK_GERMAN_CATALOGUE), true);
    for (const Lookup& text : texts) {
        EXPECT_EQ(german.count(text), 1u) << "no German for " << std::get<0>(text) << " | "
                                          << std::get<1>(text) << " | " << std::get<2>(text);
    }
}
#endif

}  // namespace
