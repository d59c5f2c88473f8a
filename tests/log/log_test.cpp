// Parts of the facade that need no spdlog logger: level lists, level conversions, log folder
// names, function names and the escaping of controls. Nothing here writes a message.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "log/Log.h"
#include "log/Repeats.h"

namespace fs = std::filesystem;
using testsupport::ScopedEnvironment;
using namespace corvane::log;

namespace {

// One row of the level table. An empty optional and an empty string are different inputs: with the
// variable unset the given level stands, while a variable set to "" yields Info whatever level was
// given.
struct LevelListCase {
    const char* label;
    std::optional<std::string> list;  // KESTOR_LOG_LEVEL, unset when empty optional
    const char* logger;
    LogLevel given;
    LogLevel expected;
};

// googletest finds this overload by argument-dependent lookup, so a failing row is reported by its
// label instead of a dump of the struct's bytes. It has to stay in the namespace of LevelListCase.
void PrintTo(const LevelListCase& c, std::ostream* os) {
    *os << c.label;
}

class LevelListTest : public ::testing::TestWithParam<LevelListCase> {};

TEST_P(LevelListTest, DecidesTheLevelAtConstruction) {
    const LevelListCase& c = GetParam();
    ScopedEnvironment env;
    env.Set("KESTOR_LOG_LEVEL", c.list);
    // The variable has to be in place before this line, because the constructor is what reads the
    // list. The given level counts when the variable is unset and is replaced otherwise.
    const Logger logger(c.logger, c.given);
    EXPECT_EQ(logger.Level(), c.expected);
}

// The list is split at commas, and each item is trimmed and either "name=level" or a bare level.
// An entry for the logger's own name beats a bare level in either order: "err,console=loud" gives
// console Info, since the unknown word still counts as its entry, and not Error. The labels become
// test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LevelListTest,
    ::testing::Values(
        LevelListCase{"UnsetKeepsGivenLevel", std::nullopt, "console", Error, Error},
        LevelListCase{"BareLevelForEveryLogger", "debug", "veskc", Error, Debug},
        LevelListCase{"OwnEntry", "console=trace,warn", "console", Error, Trace},
        LevelListCase{"OthersTakeBareLevel", "console=trace,warn", "user", Trace, Warning},
        LevelListCase{"NoBareLevelMeansInfo", "console=trace", "user", Error, Info},
        LevelListCase{"UnknownWordCountsAsInfo", "console=loud", "console", Error, Info},
        LevelListCase{"UnknownWordOverridesBareLevel", "err,console=loud", "console", Error, Info},
        LevelListCase{"UnknownBareWordIsInfo", "noisy", "server", Critical, Info},
        LevelListCase{"TrimmedAndLowerCased", "  console =  TRACE \t, Warn ", "console", Error,
                      Trace},
        LevelListCase{"ShortNames", "warn,console=err", "console", Trace, Error},
        LevelListCase{"ShortBareName", "warn,console=err", "opencv", Trace, Warning},
        LevelListCase{"FullNames", "warning,console=critical", "console", Trace, Critical},
        LevelListCase{"Off", "off", "user", Trace, Off},
        LevelListCase{"NamesAreCaseSensitive", "Console=trace,error", "console", Info, Error},
        LevelListCase{"EmptyItemsSkipped", ",,debug, ,", "user", Error, Debug},
        LevelListCase{"EmptyListMeansInfo", "", "console", Error, Info},
        LevelListCase{"LaterEntryWins", "console=trace,console=critical", "console", Info,
                      Critical},
        LevelListCase{"EmptyNameIsBareLevel", "=error", "user", Trace, Error},
        LevelListCase{"OtherLoggerOnly", "opencv=trace", "console", Error, Info}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LoggerLevel, ShouldLogAdmitsAtOrAboveTheLevelButNeverOff) {
    ScopedEnvironment env;
    env.Unset("KESTOR_LOG_LEVEL");
    const Logger warning("console", Warning);
    EXPECT_FALSE(warning.ShouldLog(Info));
    EXPECT_TRUE(warning.ShouldLog(Warning));
    EXPECT_TRUE(warning.ShouldLog(Critical));
    // Off ranks above Critical, so a plain "at or above" comparison would admit a message given
    // that level. It needs a rejection of its own, also when the logger itself stands at Off,
    // where the two are equal.
    EXPECT_FALSE(warning.ShouldLog(Off));

    const Logger off("console", Off);
    EXPECT_FALSE(off.ShouldLog(Critical));
    EXPECT_FALSE(off.ShouldLog(Off));
}

TEST(LevelConversion, IdentityOnValidLevelsAndThrowsOutside) {
    // Both enumerations number their levels alike from 0 to 6, so a conversion changes the type
    // and keeps the number.
    for (int value = 0; value <= 6; ++value) {
        EXPECT_EQ(ToSpdlogLevel(static_cast<LogLevel>(value)), value);
        EXPECT_EQ(FromSpdlogLevel(value), static_cast<LogLevel>(value));
    }
    // -1 and 7 lie directly beside the valid range and catch a bound that is off by one; 100 is
    // well outside.
    for (int value : {-1, 7, 100}) {
        try {
            ToSpdlogLevel(static_cast<LogLevel>(value));
            // Reached when the conversion returned normally. The test uses try and catch instead
            // of EXPECT_THROW because the text of the exception is compared too.
            ADD_FAILURE() << "no exception for " << value;
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "Cannot convert corvane log level to spdlog level");
        }
        try {
            FromSpdlogLevel(value);
            ADD_FAILURE() << "no exception for " << value;
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "Cannot convert spdlog level to corvane log level");
        }
    }
}

// ---------------------------------------------------------------------------------------------

TEST(Fnv1a64, MatchesPublishedVectors) {
    // With no byte to mix in, the result is the start value of the hash.
    EXPECT_EQ(detail::Fnv1a64(""), 14695981039346656037ull);
    EXPECT_EQ(detail::Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(detail::Fnv1a64("foobar"), 0x85944171f73967e8ull);
    // Bytes above 0x7f must not be sign-extended.
    EXPECT_EQ(detail::Fnv1a64("\xff"), (14695981039346656037ull ^ 0xffull) * 1099511628211ull);
}

// Starts each test from the same surroundings: none of the listed folder variables set, and a
// session that counts as a login. A test then sets just what it is about.
class LogDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Values inherited from the shell that runs the tests would otherwise decide the folder.
        // Names are case-sensitive on Linux, so each spelling has to be removed separately.
        for (const char* name :
             {"KESTOR_LOGDIR", "APPDATA", "appdata", "PROGRAMDATA", "programdata", "XDG_DATA_HOME",
              "XDG_SESSION_ID", "WAYLAND_DISPLAY"}) {
            env_.Unset(name);
        }
        // A display marks a login session.
        env_.Set("DISPLAY", ":0");
    }

    // Resolves the link that Linux keeps for the running program to its full path, which is the
    // string the folder name's hash is taken from.
    static std::string ThisExecutable() { return fs::canonical("/proc/self/exe").string(); }

    // A member and not a local of SetUp, so that it is still alive while the test body runs.
    ScopedEnvironment env_;
};

// The ".." , the space and the trailing slash all come back unchanged, and the variable takes
// precedence over APPDATA.
TEST_F(LogDirectoryTest, LogDirVariableIsUsedVerbatim) {
    env_.Set("KESTOR_LOGDIR", "relative/../logs dir/");
    env_.Set("APPDATA", "/ignored");
    EXPECT_EQ(GetLogDirectory(), "relative/../logs dir/");
}

// A program at /opt/a/tool gets the folder "tool-" followed by the hash of "/opt/a/tool" in
// decimal. Hashing the full path keeps apart programs that share a file name but live in different
// directories. The variable is found under its mixed-case spelling as well.
TEST_F(LogDirectoryTest, UserFolderIsNamedAfterExecutableAndItsPathHash) {
    env_.Set("AppData", "/users/me/roaming");
    const std::string exe = ThisExecutable();
    EXPECT_EQ(GetLogDirectory(), "/users/me/roaming/Corvane/" + fs::path(exe).filename().string() +
                                     "-" + std::to_string(detail::Fnv1a64(exe)));
}

TEST_F(LogDirectoryTest, EmptyLogDirVariableFallsBackToTheUserFolder) {
    env_.Set("KESTOR_LOGDIR", "");
    env_.Set("APPDATA", "/users/me/roaming");
    // rfind with position 0 can match at the start alone, which makes this a prefix check; the
    // part after it depends on the executable.
    EXPECT_EQ(GetLogDirectory().rfind("/users/me/roaming/Corvane/", 0), 0u) << GetLogDirectory();
}

TEST_F(LogDirectoryTest, MachineFolderComesFromProgramdata) {
    env_.Set("ProgramData", "/srv/data");
    EXPECT_EQ(GetMachineLogDirectory(), "/srv/data/Corvane/Mirrim/Logs/");
    env_.Unset("ProgramData");
    // Without the variable the base is /var/lib, and the part below it stays the same.
    EXPECT_EQ(GetMachineLogDirectory(), "/var/lib/Corvane/Mirrim/Logs/");
}

TEST_F(LogDirectoryTest, ServiceSessionUsesTheMachineFolder) {
    std::ifstream audit("/proc/self/sessionid");
    std::string id;
    // Linux reports 4294967295, which is -1 in 32 unsigned bits, for a process without an audit
    // session. Another number means a login session that the test cannot undo, so it skips. If the
    // file cannot be read, the extraction fails and the test goes on.
    if ((audit >> id) && id != "4294967295") {
        GTEST_SKIP() << "this process belongs to a login session";
    }
    // Takes back the display from SetUp, the last sign of a login among the variables the fixture
    // handles. APPDATA is set below to show that it is passed over here.
    env_.Unset("DISPLAY");
    env_.Set("programdata", "/srv/data");
    env_.Set("APPDATA", "/users/me/roaming");
    EXPECT_EQ(GetLogDirectory(), "/srv/data/Corvane/Mirrim/Logs/");
}

// ---------------------------------------------------------------------------------------------
// Function names as this compiler spells them.

}  // namespace

namespace logtest::sample {

// Stays a macro so that it expands inside the function being named; a helper function would report
// itself.
#define SAMPLE_NAME CORVANE_LOG_PRETTY_FUNCTION

std::string Free() {
    return SAMPLE_NAME;
}

// A collection of signatures that are awkward to take apart. Each body yields the compiler's
// spelling of its own function, to be cut down by the cases further below.
struct Widget {
    std::string constructed;
    // A constructor has no return value, so its name is kept in a field that the case reads
    // afterwards.
    Widget() : constructed(SAMPLE_NAME) {}
    Widget(const Widget&) = default;
    virtual ~Widget() = default;

    std::string Const(int, const char*) const { return SAMPLE_NAME; }
    static std::string Static() { return SAMPLE_NAME; }
    virtual std::string Virtual() { return SAMPLE_NAME; }
    std::string RvalueNoexcept() && noexcept { return SAMPLE_NAME; }
    std::string operator()(int) { return SAMPLE_NAME; }
    // The angle brackets in this operator and the next two belong to the name. Matching them as
    // template brackets would lose the balance.
    std::string operator<(const Widget&) const { return SAMPLE_NAME; }
    std::string operator<<(int) { return SAMPLE_NAME; }
    std::string operator->*(int) { return SAMPLE_NAME; }
    std::string operator[](int) { return SAMPLE_NAME; }
    // The return type has parentheses of its own, so the first "(" in the spelling does not open
    // the parameter list. The name leaves through the pointer because the return value is taken.
    std::function<void(int)> ReturnsFunction(std::string* out) {
        *out = SAMPLE_NAME;
        return {};
    }
    std::string Lambda(int x) const {
        // The macro expands in the closure's call operator, yet the expected result is the
        // enclosing member. Both branches add nothing; they merely make use of the capture.
        return [x] { return std::string(SAMPLE_NAME) + (x ? "" : ""); }();
    }
    std::string NestedLambda() {
        return [] { return [] { return std::string(SAMPLE_NAME); }(); }();
    }
    // Defined after Reporter, whose complete type the body needs.
    virtual std::string DestroyedName();
};

// A destructor can return nothing, so it writes its name through the pointer. The string must
// outlive the object.
struct Reporter {
    std::string* out;
    ~Reporter() { *out = SAMPLE_NAME; }
};

std::string Widget::DestroyedName() {
    // Declared outside the inner block, whose end destroys the Reporter. The name is thus written
    // before the return statement reads it.
    std::string name;
    { Reporter r{&name}; }
    return name;
}

// A conversion operator has no separate return type, and its name contains a space: "operator
// bool" must not be shortened to "bool".
struct Flag {
    std::string* out;
    explicit operator bool() const {
        *out = SAMPLE_NAME;
        return true;
    }
};

// The expected names keep the parameter as "Box<T>", whatever type the case instantiates it with.
template <typename T>
struct Box {
    std::string Get(T) const { return SAMPLE_NAME; }
    template <typename U>
    std::string Put(U) {
        return SAMPLE_NAME;
    }
};

template <typename T>
std::string Function(T) {
    return SAMPLE_NAME;
}

namespace {
std::string Anonymous() {
    return SAMPLE_NAME;
}
}  // namespace

}  // namespace logtest::sample

namespace {

namespace sample = logtest::sample;

struct NameCase {
    const char* label;
    // A callable, so that the sample runs in the test body and not while the table is built.
    std::function<std::string()> pretty;
    std::string expected;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class CompilerNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(CompilerNameTest, KeepsOnlyTheQualifiedName) {
    const NameCase& c = GetParam();
    const std::string pretty = c.pretty();
    EXPECT_EQ(detail::QualifiedFunctionName(pretty), c.expected) << pretty;
}

using sample::Widget;

// The expected names follow GCC's spelling, such as "{anonymous}" for an unnamed namespace.
INSTANTIATE_TEST_SUITE_P(
    Gcc, CompilerNameTest,
    ::testing::Values(
        NameCase{"Free", sample::Free, "logtest::sample::Free"},
        NameCase{"ConstMember", [] { return Widget().Const(1, ""); },
                 "logtest::sample::Widget::Const"},
        NameCase{"Static", Widget::Static, "logtest::sample::Widget::Static"},
        NameCase{"Virtual", [] { return Widget().Virtual(); }, "logtest::sample::Widget::Virtual"},
        NameCase{"RvalueNoexcept", [] { return Widget().RvalueNoexcept(); },
                 "logtest::sample::Widget::RvalueNoexcept"},
        NameCase{"Constructor", [] { return Widget().constructed; },
                 "logtest::sample::Widget::Widget"},
        NameCase{"Destructor", [] { return Widget().DestroyedName(); },
                 "logtest::sample::Reporter::~Reporter"},
        NameCase{"CallOperator", [] { return Widget()(1); }, "logtest::sample::Widget::operator()"},
        NameCase{"LessOperator", [] { return Widget() < Widget(); },
                 "logtest::sample::Widget::operator<"},
        NameCase{"ShiftOperator", [] { return Widget() << 1; },
                 "logtest::sample::Widget::operator<<"},
        NameCase{"MemberPointerOperator", [] { return Widget()->*1; },
                 "logtest::sample::Widget::operator->*"},
        NameCase{"SubscriptOperator", [] { return Widget()[1]; },
                 "logtest::sample::Widget::operator[]"},
        NameCase{"ConversionOperator",
                 [] {
                     std::string name;
                     (void)static_cast<bool>(sample::Flag{&name});
                     return name;
                 },
                 "logtest::sample::Flag::operator bool"},
        NameCase{"ReturnTypeWithParentheses",
                 [] {
                     std::string name;
                     Widget().ReturnsFunction(&name);
                     return name;
                 },
                 "logtest::sample::Widget::ReturnsFunction"},
        NameCase{"LambdaInConstMember", [] { return Widget().Lambda(1); },
                 "logtest::sample::Widget::Lambda"},
        NameCase{"NestedLambda", [] { return Widget().NestedLambda(); },
                 "logtest::sample::Widget::NestedLambda"},
        NameCase{"ClassTemplateMember", [] { return sample::Box<std::string>().Get(""); },
                 "logtest::sample::Box<T>::Get"},
        NameCase{"MemberTemplate", [] { return sample::Box<int>().Put(1.0); },
                 "logtest::sample::Box<T>::Put"},
        NameCase{"FunctionTemplate", [] { return sample::Function(2); },
                 "logtest::sample::Function"},
        NameCase{"AnonymousNamespace", sample::Anonymous,
                 "logtest::sample::{anonymous}::Anonymous"}),
    [](const auto& info) { return std::string(info.param.label); });

// The spellings are literals, so they can be checked whichever compiler builds the test.
// Parentheses may be part of a name: in "operator ()(int)" the second pair holds the parameters,
// and "(anonymous namespace)" is a scope. A space inside template brackets does not end the return
// type, and a lambda is reported as the function around it.
TEST(QualifiedFunctionName, OtherCompilersSpellings) {
    const struct {
        const char* pretty;
        const char* expected;
    } cases[] = {
        {"bool vesk::WebsocketppClient::Connect(int) const", "vesk::WebsocketppClient::Connect"},
        {"int main(int, char**)", "main"},
        {"main", "main"},
        {"", ""},
        // MSVC
        {"bool __cdecl vesk::WebsocketppClient::Connect(int) const",
         "vesk::WebsocketppClient::Connect"},
        {"bool __cdecl vesk::Box<int>::operator ()(int)", "vesk::Box<int>::operator ()"},
        {"auto __cdecl vesk::Client::Start::<lambda_1>::operator ()(void) const",
         "vesk::Client::Start"},
        {"class std::basic_string<char,struct std::char_traits<char>,class std::allocator<char> "
         "> __cdecl vesk::Name(void)",
         "vesk::Name"},
        // clang
        {"auto vesk::Client::Start(int)::(anonymous class)::operator()() const",
         "vesk::Client::Start"},
        {"void vesk::(anonymous namespace)::Helper(std::map<int, int>) [T = int]",
         "vesk::(anonymous namespace)::Helper"},
        {"std::vector<std::pair<int, int> > vesk::Table<std::less<int> >::Rows(int)",
         "vesk::Table<std::less<int> >::Rows"},
        {"bool vesk::operator==(const A&, const A&)", "vesk::operator=="},
        {"static void* vesk::Pool::operator new[](std::size_t)", "vesk::Pool::operator new[]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::QualifiedFunctionName(c.pretty), c.expected) << c.pretty;
    }
}

// What a line may carry from outside: controls come out as escapes, everything else, other
// scripts and look-alike bytes included, byte for byte.
TEST(EscapeControls, WritesOutControlsAndKeepsOrdinaryTextAsItIs) {
    const struct {
        const char* what;
        // A std::string, since a text may contain NUL; that row passes its length, as a plain
        // literal would end at the first one.
        std::string text;
        std::optional<std::string> escaped;  // none: written as it is
    } cases[] = {
        {"ASCII", "GetPause:1 {\"paused\":true} \\ 'x'", std::nullopt},
        {"letters", "K\xc3\xa4mera gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x91\x8b",
         std::nullopt},
        {"empty", "", std::nullopt},
        {"newline forging a line", "ok\n[error] FORGED", "ok\\n[error] FORGED"},
        {"CR, tab", "a\rb\tc", "a\\rb\\tc"},
        {"terminal title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"NUL, DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"C1 CSI and NEL",
         "\xc2\x9b"
         "31m \xc2\x85",
         "\\u009b31m \\u0085"},
        {"bidi override", "FDP\xe2\x80\xae.exe", "FDP\\u202e.exe"},
        {"marks and embeddings",
         "\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d"},
        {"isolates and Arabic mark", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9\xd8\x9c",
         "\\u2066\\u2067\\u2068\\u2069\\u061c"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029"},
        // Neighbours of the controls in the same blocks are ordinary text.
        {"neighbours", "\xc2\xa0\xc2\xa9 \xe2\x80\x94 \xe2\x80\xa6 \xe2\x81\xa0 \xd8\xa8",
         std::nullopt},
        {"cut sequences at the end", "x\xe2\x80", std::nullopt},
        {"control after a cut sequence", "\xe2\n", "\xe2\\n"},
    };
    for (const auto& c : cases) {
        // A preset value shows that the output is left alone when the function returns false, so a
        // caller must then use the original text.
        std::string escaped = "untouched";
        const bool changed = detail::EscapeControls(c.text, escaped);
        EXPECT_EQ(changed, c.escaped.has_value()) << c.what;
        EXPECT_EQ(escaped, c.escaped.value_or("untouched")) << c.what;
    }
}

// A line that recurs every second is let through once, then once a minute with the count of
// those held back; another line has its own count, and one that stays away comes back plain.
TEST(RepeatGate, LetsARecurringLineThroughOnceAMinuteWithItsCount) {
    using std::chrono::seconds;
    // The caller passes the time in, so minutes go by in the test without waiting.
    RepeatGate gate(std::chrono::minutes(1));
    const RepeatGate::Clock::time_point start{};
    std::vector<std::string> written;
    for (int second = 0; second <= 150; ++second) {
        for (const char* key : {"every second", second % 10 == 0 ? "every ten" : nullptr}) {
            if (key == nullptr) {
                continue;
            }
            // An empty optional means held back. The condition tests for presence and not for the
            // count, so a line let through with 0 held back passes too.
            if (const auto held = gate.Admit(key, start + seconds(second))) {
                written.push_back(std::to_string(second) + " " + key + MoreTimes(*held));
            }
        }
    }
    // Seconds 1 to 59 hold back 59 lines, and second 60 is let through, so a full interval is
    // enough. The ten-second line is held at 10, 20, 30, 40 and 50, which makes 5.
    EXPECT_EQ(written, (std::vector<std::string>{
                           "0 every second", "0 every ten", "60 every second (59 more times)",
                           "60 every ten (5 more times)", "120 every second (59 more times)",
                           "120 every ten (5 more times)"}));
    // Last let through at 120 and held at 130, 140 and 150, hence 3. Being let through resets the
    // count, so the next call reports 0.
    EXPECT_EQ(gate.Admit("every ten", start + seconds(300)), std::optional<std::size_t>(3));
    EXPECT_EQ(gate.Admit("every ten", start + seconds(400)), std::optional<std::size_t>(0));
    EXPECT_EQ(MoreTimes(0), "");
}

// Past its room, the line let through longest ago is forgotten first.
TEST(RepeatGate, ForgetsTheOldestLineBeyondItsRoom) {
    // An hour is far longer than the 20 seconds covered, so a line can come through again just by
    // being forgotten, not by its interval running out.
    RepeatGate gate(std::chrono::hours(1));
    const RepeatGate::Clock::time_point start{};
    // Seventeen different lines, one more than from 0 to 15, are enough to push out "0".
    for (int i = 0; i <= 16; ++i) {
        ASSERT_EQ(gate.Admit(std::to_string(i), start + std::chrono::seconds(i)), 0u) << i;
    }
    EXPECT_EQ(gate.Admit("0", start + std::chrono::seconds(20)), 0u);  // forgotten: news again
    // Let through four seconds earlier and still remembered, so it is held back.
    EXPECT_EQ(gate.Admit("16", start + std::chrono::seconds(20)), std::nullopt);
}

// Both kinds of slash count on every platform, and the last of either decides. Without one the
// whole string is the name.
TEST(SourceFileName, KeepsThePartAfterTheLastSeparator) {
    EXPECT_EQ(detail::SourceFileName("/src/log/Log.cpp"), "Log.cpp");
    EXPECT_EQ(detail::SourceFileName("C:\\src\\ui\\Main.cpp"), "Main.cpp");
    EXPECT_EQ(detail::SourceFileName("C:\\src/mixed\\Win.cpp"), "Win.cpp");
    EXPECT_EQ(detail::SourceFileName("Bare.cpp"), "Bare.cpp");
}

}  // namespace
