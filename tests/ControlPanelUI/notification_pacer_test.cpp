#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ControlPanel/ControlPanelUI/NotificationPacer.h"
#include "LauncherTestSupport.h"
#include "QtTestSupport.h"

namespace {

using Texts = std::vector<std::string>;

// A short interval keeps the cases quick; the order of events is what they check, never time.
class Pacer : public ::testing::Test {
protected:
    Texts shown;
    NotificationPacer pacer{[this](const std::string& text) { shown.push_back(text); }, 5,
                            std::chrono::milliseconds(40), nullptr};

    void Submit(const Texts& texts) {
        for (const std::string& text : texts) {
            pacer.Submit(text);
        }
    }
    bool WaitForShown(std::size_t count) {
        return testsupport::ProcessEventsUntil([&] { return shown.size() >= count; });
    }
};

TEST_F(Pacer, ABurstOfFiveIsShownAtOnceInOrder) {
    Submit({"one", "two"});
    EXPECT_EQ(shown, (Texts{"one", "two"}));
    Submit({"three", "four", "five"});
    EXPECT_EQ(shown, (Texts{"one", "two", "three", "four", "five"}));
}

// Beyond the burst the newest waiting text takes the place of older ones and is shown one
// interval later; the log has them all.
TEST_F(Pacer, TextsBeyondTheBurstCollapseIntoTheNewestAndAreAllLogged) {
    testsupport::LogTail log;
    Submit({"1", "2", "3", "4", "5", "six", "seven", "eight"});
    EXPECT_EQ(shown.size(), 5u);

    ASSERT_TRUE(WaitForShown(6));
    EXPECT_EQ(shown.back(), "eight");
    for (const char* text : {"1", "six", "seven", "eight"}) {
        EXPECT_NE(log.NewText().find(std::string("[info] ") + "NotificationPacer::Submit()#"),
                  std::string::npos);
        EXPECT_NE(log.NewText().find(std::string("Service notification: ") + text + "\n"),
                  std::string::npos)
            << text;
    }

    // A flood goes on: one text per interval, always the newest.
    Submit({"nine", "ten"});
    ASSERT_TRUE(WaitForShown(7));
    EXPECT_EQ(shown, (Texts{"1", "2", "3", "4", "5", "eight", "ten"}));
}

// Once the flood is over and the burst has come back whole, texts are shown at once again.
TEST_F(Pacer, TheBurstComesBackAfterAQuietSpell) {
    Submit({"a", "b", "c", "d", "e", "f"});
    ASSERT_TRUE(WaitForShown(6));
    ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return pacer.Rested(); }));

    Submit({"g", "h", "i", "j", "k"});
    EXPECT_EQ(shown, (Texts{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}));
    EXPECT_EQ(pacer.Submitted(), 11);
}

}  // namespace
