/*
 * Pins the exact text of log records and the way a Logger filters and delivers them. The
 * formatting tests give FormatRecord a fixed instant under a fixed time zone, so the expected text
 * depends on neither the clock nor the machine. The Logger tests collect finished lines through a
 * sink and match patterns or single fields, because those lines carry the current time. The time
 * zone and the default logger are shared by the whole process, so tests that change them here put
 * them back.
 */
#include "base/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vellumix::base {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

struct QuotingCase {
  // Becomes the last part of the generated test's name, so it must be unique in the table and use
  // ASCII letters, digits or underscores.
  const char* name;
  std::string in;
  std::string want;
  friend void PrintTo(const QuotingCase& c, std::ostream* os) { *os << c.name; }
};

class LogValueTextTest : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(LogValueTextTest, QuotesOnlyWhenNeeded) {
  EXPECT_EQ(LogValueText(GetParam().in), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogValueTextTest,
    ::testing::Values(
        QuotingCase{"Empty", "", R"("")"}, QuotingCase{"Bare", "vellumix", "vellumix"},
        QuotingCase{"Path", "/home/u/.local/share/vellumix", "/home/u/.local/share/vellumix"},
        QuotingCase{"Space", "vellumix starting", R"("vellumix starting")"},
        QuotingCase{"Equals", "a=b", R"("a=b")"},
        QuotingCase{"DoubleQuote", R"(say "hi")", R"("say \"hi\"")"},
        QuotingCase{"Tab", "a\tb", R"("a\tb")"}, QuotingCase{"Newline", "line\n", R"("line\n")"},
        QuotingCase{"OtherControl", "\x01", R"("\x01")"},
        QuotingCase{"InvalidUtf8",
                    "a\xff"
                    "b",
                    R"("a\xffb")"},
        QuotingCase{"NonAsciiPrintableBare", "h\u00e9llo\u65e5\u672c\U0001F600",
                    "h\u00e9llo\u65e5\u672c\U0001F600"},
        QuotingCase{"NonAsciiSpace", "a\u00a0b", R"("a\u00a0b")"},
        QuotingCase{"IdeographicSpace", "a\u3000b", R"("a\u3000b")"},
        QuotingCase{"NonAsciiFormatChar", "a\u200bb", R"("a\u200bb")"},
        QuotingCase{"LoneBackslashBare", R"(C:\dir\file)", R"(C:\dir\file)"},
        QuotingCase{"BackslashEscapedOnceQuoted", R"(a\ b)", R"("a\\ b")"},
        QuotingCase{"DeleteIsNotBelowSpace", "a\x7f", "a\x7f"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets TZ for one test and restores it afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // A variable that was absent is removed again rather than set to empty text, which the C library
  // treats differently. The closing tzset makes the library take up the restored value.
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// 2026-12-14T12:07:45.120999Z
const system_clock::time_point kInstant =
    sys_days{2026y / December / 14} + 12h + 7min + 45s + 120999us;

TEST(FormatRecordTest, TimeIsLocalWithTruncatedMillisAndOffset) {
  struct Case {
    const char* tz;
    system_clock::time_point t;
    const char* want;
  };
  // POSIX zone strings count hours west of Greenwich, so their sign is the reverse of the printed
  // offset: XYZ+5:30 turns 12:07 into 06:37 with -05:30. A zero offset is written as Z. The 120999
  // microseconds of kInstant must give .120, where rounding would give .121.
  const std::vector<Case> cases = {
      {"UTC0", kInstant, "2026-12-14T12:07:45.120Z"},
      {"CET-1", kInstant, "2026-12-14T13:07:45.120+01:00"},
      {"XYZ+5:30", kInstant, "2026-12-14T06:37:45.120-05:30"},
      {"UTC0", sys_days{2026y / January / 2} + 3h + 4min + 5s, "2026-01-02T03:04:05.000Z"},
      {"UTC0", sys_days{2026y / January / 2} + 999999us, "2026-01-02T00:00:00.999Z"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(FormatRecord(c.t, Level::Info, "m", {}),
              "time=" + std::string(c.want) + " level=INFO msg=m\n")
        << c.tz;
  }
}

TEST(FormatRecordTest, KeysAndValuesInTheOrderGiven) {
  ScopedTimeZone zone("UTC0");
  const Error err = Error("no such file or directory").Wrap("xdg: mkdir \"/x\"");
  // The value of big is the largest 64-bit unsigned integer, which would show as -1 if it passed
  // through a signed type. The empty key keeps its place in the record, written as "".
  const std::string line = FormatRecord(kInstant, Level::Error, "failed to create XDG directories",
                                        {{"error", err},
                                         {"count", 42},
                                         {"neg", -7},
                                         {"big", 18446744073709551615ull},
                                         {"ok", true},
                                         {"off", false},
                                         {"took", 1500ms},
                                         {"path", "/tmp/a b"},
                                         {"version", "0.1.0"},
                                         {"", "x"}});
  EXPECT_EQ(line,
            "time=2026-12-14T12:07:45.120Z level=ERROR msg=\"failed to create XDG directories\" "
            "error=\"xdg: mkdir \\\"/x\\\": no such file or directory\" count=42 neg=-7 "
            "big=18446744073709551615 ok=true off=false took=1.5s path=\"/tmp/a b\" version=0.1.0 "
            "\"\"=x\n");
}

TEST(FormatRecordTest, LevelTexts) {
  ScopedTimeZone zone("UTC0");
  const std::vector<std::pair<Level, const char*>> levels = {{Level::Debug, "DEBUG"},
                                                             {Level::Info, "INFO"},
                                                             {Level::Warn, "WARN"},
                                                             {Level::Error, "ERROR"}};
  for (const auto& [level, text] : levels) {
    EXPECT_EQ(FormatRecord(kInstant, level, "m", {}),
              "time=2026-12-14T12:07:45.120Z level=" + std::string(text) + " msg=m\n");
  }
}

TEST(FormatRecordTest, DurationsInCompactForm) {
  ScopedTimeZone zone("UTC0");
  // The last value is a floating-point count of seconds and still comes out as 500ms. The micro
  // sign is not ASCII but is printable, so d needs no quotes.
  const std::string line = FormatRecord(kInstant, Level::Info, "m",
                                        {{"a", 1500ms},
                                         {"b", 250ms},
                                         {"c", 90s},
                                         {"d", 3200ns},
                                         {"e", 0s},
                                         {"f", -2s},
                                         {"g", duration<double>(0.5)}});
  EXPECT_THAT(line,
              ::testing::EndsWith(" a=1.5s b=250ms c=1m30s d=3.2\u00b5s e=0s f=-2s g=500ms\n"));
}

TEST(FormatRecordTest, FloatsInShortestForm) {
  ScopedTimeZone zone("UTC0");
  // The digits are the fewest that read back as the same double. Plain notation covers 0.0001 to
  // 123456.7 here, while 1.5e-5 and 1e6 take an exponent of at least two digits. Magnitude
  // decides, not digit count: 1234567 becomes 1.234567e+06 with no digit lost.
  const std::vector<std::pair<double, const char*>> cases = {
      {1.5, "1.5"},
      {3.0, "3"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {100.0, "100"},
      {123456.0, "123456"},
      {123456.7, "123456.7"},
      {1e6, "1e+06"},
      {1234567.0, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {1.5e-5, "1.5e-05"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [v, want] : cases) {
    EXPECT_EQ(FormatRecord(kInstant, Level::Info, "m", {{"v", v}}),
              "time=2026-12-14T12:07:45.120Z level=INFO msg=m v=" + std::string(want) + "\n")
        << want;
  }
}

class CapturingSink {
 public:
  Logger::Sink sink() {
    // The returned function points at this object, which must therefore stay in place and outlive
    // any logger that writes to it. The line is copied, so the stored text does not depend on the
    // view's lifetime.
    return [this](std::string_view line) { lines_.emplace_back(line); };
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// Takes the text from after " level=", which is 7 characters long, up to the next space. The line
// must contain that marker: otherwise find returns npos and adding 7 wraps round to an unrelated
// position.
std::string levelOf(const std::string& line) {
  const auto start = line.find(" level=") + 7;
  return line.substr(start, line.find(' ', start) - start);
}

TEST(LoggerTest, ThresholdDropsLowerLevels) {
  struct Case {
    Level threshold;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {Level::Debug, {"DEBUG", "INFO", "WARN", "ERROR"}},
      {Level::Info, {"INFO", "WARN", "ERROR"}},
      {Level::Warn, {"WARN", "ERROR"}},
      {Level::Error, {"ERROR"}},
  };
  for (const Case& c : cases) {
    CapturingSink capture;
    Logger log(c.threshold, capture.sink());
    log.Debug("d");
    log.Info("i");
    log.Warn("w");
    log.Error("e");
    std::vector<std::string> levels;
    for (const std::string& line : capture.lines()) levels.push_back(levelOf(line));
    EXPECT_EQ(levels, c.want) << static_cast<int>(c.threshold);
  }
}

TEST(LoggerTest, WritesOneCompleteLinePerRecord) {
  CapturingSink capture;
  Logger log(Level::Info, capture.sink());
  log.Info("vellumix starting", {{"version", "0.1.0"}});
  ASSERT_EQ(capture.lines().size(), 1u);
  // MatchesRegex has to match the whole text, so the final newline is required and nothing may
  // follow it.
  EXPECT_THAT(capture.lines()[0],
              MatchesRegex("time=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}"
                           "(Z|[+-][0-9]{2}:[0-9]{2}) level=INFO msg=\"vellumix starting\" "
                           "version=0\\.1\\.0\n"));
}

TEST(LoggerTest, ConcurrentLinesNeverInterleave) {
  // The sink copies byte by byte, yielding as it goes: without the logger's lock, lines from
  // different threads would mix (and ThreadSanitizer would flag the shared string).
  std::string out;
  Logger log(Level::Info, [&out](std::string_view line) {
    for (char c : line) {
      out.push_back(c);
      if (c == ' ') std::this_thread::yield();
    }
  });
  // Must not exceed ten, because the pattern and the index below read the thread number as a
  // single digit.
  constexpr int kThreads = 6;
  constexpr int kLines = 100;
  {
    // The jthreads join when this vector is destroyed at the end of the block, so out is read
    // after the last writer has finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kLines; ++i) log.Info("concurrent line", {{"thread", t}, {"i", i}});
      });
    }
  }
  std::istringstream in(out);
  std::string line;
  std::vector<int> perThread(kThreads, 0);
  while (std::getline(in, line)) {
    ASSERT_THAT(
        line, MatchesRegex("time=[^ ]+ level=INFO msg=\"concurrent line\" thread=[0-9] i=[0-9]+"));
    ++perThread[static_cast<std::size_t>(line[line.find("thread=") + 7] - '0')];
  }
  // An exact count per thread shows that no line was lost or written twice, 600 in all.
  EXPECT_THAT(perThread, ::testing::Each(kLines));
}

TEST(LoggerTest, DefaultCanBeReplaced) {
  const std::shared_ptr<Logger> original = Logger::Default();
  ASSERT_NE(original, nullptr);
  CapturingSink capture;
  auto mine = std::make_shared<Logger>(Level::Debug, capture.sink());
  Logger::SetDefault(mine);
  EXPECT_EQ(Logger::Default(), mine);
  Logger::SetDefault(nullptr);  // ignored: there is always a default
  Logger::Default()->Debug("through the default");
  // The replacement's sink writes into the local capture, so the original must be back before the
  // test returns. Checks between the swap and this line are non-fatal, since a failing ASSERT
  // would return with the replacement still installed.
  Logger::SetDefault(original);
  EXPECT_EQ(Logger::Default(), original);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_THAT(capture.lines()[0], ::testing::HasSubstr("level=DEBUG msg=\"through the default\""));
}

// A broken precondition is reported on standard error even when the default logger writes
// elsewhere, then the process aborts.
TEST(FatalDeathTest, WritesOneErrorRecordToStandardErrorAndAborts) {
  // EXPECT_DEATH runs the block in a child process, so this process keeps its own default logger.
  // The replacement's sink discards its input, so the matched text cannot have come through it.
  EXPECT_DEATH(
      {
        Logger::SetDefault(std::make_shared<Logger>(Level::Debug, [](std::string_view) {}));
        Fatal("tray: Callbacks.OnQuit must not be nil");
      },
      "level=ERROR msg=\"tray: Callbacks.OnQuit must not be nil\"");
}

}  // namespace
}  // namespace vellumix::base
