#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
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
// interval later. The log has what is shown, in that order, each shown text after the number
// of those not shown since the one before; texts counted on their way here are among them.
TEST_F(Pacer, TextsBeyondTheBurstCollapseIntoTheNewestAndTheLogCountsTheOthers) {
    testsupport::LogTail log;
    Submit({"1", "2", "3", "4", "5", "six", "seven", "eight"});
    EXPECT_EQ(shown.size(), 5u);

    ASSERT_TRUE(WaitForShown(6));
    EXPECT_EQ(shown.back(), "eight");

    // A flood goes on: one text per interval, always the newest.
    Submit({"nine"});
    pacer.CountNotShown(1000);
    Submit({"ten"});
    ASSERT_TRUE(WaitForShown(7));
    EXPECT_EQ(shown, (Texts{"1", "2", "3", "4", "5", "eight", "ten"}));
    EXPECT_EQ(pacer.Submitted(), 1010);

    std::string expected;
    for (const char* text : {"1", "2", "3", "4", "5"}) {
        expected += std::string("Service notification: ") + text + "\n";
    }
    expected += "Service notifications not shown: 2\nService notification: eight\n";
    expected += "Service notifications not shown: 1001\nService notification: ten\n";
    std::string logged;
    std::istringstream lines(log.NewText());
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.find("[info] NotificationPacer::"), std::string::npos) << line;
        const std::size_t at = line.find("Service notification");
        if (at != std::string::npos) {
            logged += line.substr(at) + "\n";
        }
    }
    EXPECT_EQ(logged, expected);
}

// A text still waiting when the pacer goes (the program quits) is counted as not shown.
TEST(PacerAtTheEnd, CountsWhatNeverCameToBeShown) {
    testsupport::LogTail log;
    {
        NotificationPacer pacer([](const std::string&) {}, 1, std::chrono::hours(1), nullptr);
        pacer.Submit("shown");
        pacer.Submit("replaced");
        pacer.CountNotShown(3);
        pacer.Submit("waiting");
    }
    const std::string text = log.NewText();
    EXPECT_NE(text.find("Service notification: shown\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Service notifications not shown: 5\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("waiting"), std::string::npos) << text;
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
