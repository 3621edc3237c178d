// The command line's commands: parsing, the list lines, the socket answers, and the commands run
// on a real database with no instance running.

#include "commands/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "base/fs.h"
#include "database/database.h"
#include "hash/hash.h"
#include "history/repository.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "unit/database_test_support.h"

namespace vellumix::commands {
namespace {

using ::testing::HasSubstr;
using vellumix::testing::IsOk;
using vellumix::testing::TempDir;

// Copies each C string into a std::string, so a pointer from std::to_string(...).c_str() only has
// to live until the end of the calling expression. Text with a NUL in it would be cut at the NUL.
std::vector<std::string> words(std::initializer_list<const char*> list) {
  return {list.begin(), list.end()};
}

// Each row gives the complete expected Command, so the defaults are checked too: a command that
// was given no switches still carries limit 200, text format and an empty query.
TEST(ParseCommand, AcceptsEveryCommandAndItsSwitches) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
    std::optional<std::int64_t> id;
    std::int64_t limit;
    Format format;
    std::string query;
  };
  // The rows mix one and two dashes, and values given after "=" or as the next argument. In
  // "--query=--limit" everything after the first "=" is the value, though it looks like a switch.
  // After "--" the "3" is read as the id. INT64_MAX is still accepted as an id.
  const std::vector<Case> cases = {
      {words({"list"}), "list", std::nullopt, 200, Format::Text, ""},
      {words({"list", "--limit", "5", "-format=json", "--query", "two words"}), "list",
       std::nullopt, 5, Format::Json, "two words"},
      {words({"list", "--format", "dmenu", "--query=--limit"}), "list", std::nullopt, 200,
       Format::Dmenu, "--limit"},
      {words({"get", "42"}), "get", 42, 200, Format::Text, ""},
      {words({"copy"}), "copy", std::nullopt, 200, Format::Text, ""},
      {words({"copy", "7"}), "copy", 7, 200, Format::Text, ""},
      {words({"pin", "9223372036854775807"}), "pin", INT64_MAX, 200, Format::Text, ""},
      {words({"unpin", "1"}), "unpin", 1, 200, Format::Text, ""},
      {words({"delete", "--", "3"}), "delete", 3, 200, Format::Text, ""},
      {words({"clear"}), "clear", std::nullopt, 200, Format::Text, ""},
      {words({"count"}), "count", std::nullopt, 200, Format::Text, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto parsed = ParseCommand(c.args);
    // The streamed part runs only when the assertion fails. Evaluated on success,
    // std::get<UsageError> would throw, because the variant then holds a Command.
    ASSERT_TRUE(std::holds_alternative<Command>(parsed)) << std::get<UsageError>(parsed).output;
    const Command& got = std::get<Command>(parsed);
    EXPECT_EQ(got.name, c.name);
    EXPECT_EQ(got.id, c.id);
    EXPECT_EQ(got.limit, c.limit);
    EXPECT_EQ(got.format, c.format);
    EXPECT_EQ(got.query, c.query);
  }
}

TEST(ParseCommand, RejectsBadInputWithAMessageAndTheCommands) {
  // A leading dash makes an argument a switch, so "-5" is reported as an unknown switch and not as
  // a bad id. Zero, a number too large for 64 bits, trailing letters and a leading space are all
  // bad ids: the whole argument has to be a positive number.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {words({"lst"}), "unknown command \"lst\""},
      {words({"get"}), "get needs a clip id"},
      {words({"get", "abc"}), "not a clip id: \"abc\""},
      {words({"get", "-5"}), "get has no switch \"-5\""},
      {words({"get", "0"}), "not a clip id: \"0\""},
      {words({"get", "99999999999999999999999"}), "not a clip id"},
      {words({"get", "12x"}), "not a clip id: \"12x\""},
      {words({"get", " 12"}), "not a clip id"},
      {words({"get", "1", "2"}), "get takes one clip id, not \"2\""},
      {words({"count", "1"}), "count takes no argument, not \"1\""},
      {words({"list", "--limit", "0"}), "--limit must be a number from 1 to 1000000"},
      {words({"list", "--limit=-1"}), "--limit must be a number"},
      {words({"list", "--limit", "1e3"}), "--limit must be a number"},
      {words({"list", "--format", "xml"}), "--format must be text, dmenu or json, not \"xml\""},
      {words({"list", "--query"}), "--query needs a value"},
      {words({"list", "--color"}), "list has no switch \"--color\""},
      {words({"pin", "--limit", "3"}), "pin has no switch"},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto parsed = ParseCommand(args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
    const std::string& out = std::get<UsageError>(parsed).output;
    // Matched as a substring, so a row may leave out the end of its message, as "not a clip id"
    // does for the oversized number. The program name in front ties the match to the start of the
    // message.
    EXPECT_THAT(out, HasSubstr("vellumix: " + want));
    EXPECT_THAT(out, HasSubstr("Commands:\n"));
  }
}

domain::Clip textClip(std::int64_t id, std::string content) {
  domain::Clip c;
  c.ID = id;
  c.Type = domain::ClipType::Text();
  c.Content = std::move(content);
  return c;
}

TEST(ListLine, OneLineOfAtMostTwoHundredCharacters) {
  // The tab and each line break character in the content become one space each, so "\r\n" gives
  // two. That leaves the tab after the id as the only one in the line, and the clip on a single
  // line.
  EXPECT_EQ(ListLine(textClip(7, "a\tb\nc\r\nd")), "7\ta b c  d");
  // The length 3 is passed because the constructor for C strings would stop at the NUL and keep
  // only "x".
  EXPECT_EQ(ListLine(textClip(8, std::string("x\0y", 3))), "8\tx y");
  // The byte 0xFF can never occur in UTF-8. It is shown as the three bytes of U+FFFD, so the line
  // stays valid UTF-8.
  EXPECT_EQ(ListLine(textClip(9, "bad \xff byte")), "9\tbad \xEF\xBF\xBD byte");
  // The limit applies to the preview alone: the id and the tab come on top of the 200 characters.
  EXPECT_EQ(ListLine(textClip(10, std::string(300, 'z'))), "10\t" + std::string(200, 'z'));
  // Characters, not bytes: 250 two-byte letters keep 200 of them whole.
  std::string umlauts;
  // These are 500 bytes. A limit of 200 bytes would keep 100 letters, while the expected 200
  // letters take 400 bytes.
  for (int i = 0; i < 250; ++i) umlauts += "\xC3\xA4";
  std::string want;
  for (int i = 0; i < 200; ++i) want += "\xC3\xA4";
  EXPECT_EQ(ListLine(textClip(11, umlauts)), "11\t" + want);
  // An image clip has no text to preview, so a fixed word stands in its place.
  domain::Clip image;
  image.ID = 12;
  image.Type = domain::ClipType::Image();
  EXPECT_EQ(ListLine(image), "12\t[image]");
}

// A right-to-left override would make the line read "invoice_exe.jpg"; zero-width characters
// hide inside words. Both show as U+FFFD, as in the popup.
TEST(ListLine, HiddenFormattingCharactersShowAsAMark) {
  // Each hidden character becomes one mark instead of vanishing, so the reader sees where it was.
  // The zero-width joiner depends on its neighbours: between two emoji it is kept, since it joins
  // them into one picture, but between "a" and an emoji it is marked. Plain Hebrew letters and a
  // combining accent pass through unchanged.
  const struct {
    std::string content;
    std::string shown;
  } cases[] = {
      {"invoice_\u202Egpj.exe", "invoice_\uFFFDgpj.exe"},
      {"\u202Aa\u202Bb\u202Cc\u202Dd", "\uFFFDa\uFFFDb\uFFFDc\uFFFDd"},
      {"\u2066a\u2067b\u2068c\u2069", "\uFFFDa\uFFFDb\uFFFDc\uFFFD"},
      {"pass\u200Bw\u200Co\u200Dr\u2060d\uFEFF", "pass\uFFFDw\uFFFDo\uFFFDr\uFFFDd\uFFFD"},
      {"\u05E9\u05DC\u05D5\u05DD e\u0301", "\u05E9\u05DC\u05D5\u05DD e\u0301"},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467 a\u200D\U0001F468",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467 a\uFFFD\U0001F468"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListLine(textClip(3, c.content)), "3\t" + c.shown) << c.content;
  }
}

// Reads back what ListLine wrote, as when a chosen line is handed to copy. Leading spaces are
// skipped, and the digits must end at a tab, a space, a carriage return or the end of the line, so
// "12 preview" gives 12 but "12abc" gives nothing. Zero, negative and overflowing numbers give no
// id either.
TEST(ListLine, TheIdOfALineComesBack) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"42\tsome preview", 42},
      {"  7\tx", 7},
      {"9", 9},
      {"9\r", 9},
      {"12 preview", 12},
      {"", std::nullopt},
      {"abc\t1", std::nullopt},
      {"12abc", std::nullopt},
      {"-3\tx", std::nullopt},
      {"0\tx", std::nullopt},
      {"99999999999999999999\tx", std::nullopt},
  };
  for (const auto& [line, want] : cases) {
    EXPECT_EQ(IdOfListLine(line), want) << line;
  }
}

TEST(AnswerControlCommand, ChangingCommandsAreAnsweredOthersLeftAlone) {
  // Records every call that gets through, so the last check can tell a refused command from one
  // that was carried out.
  std::vector<std::string> calls;
  InstanceActions actions;
  actions.copy = [&](std::int64_t id) -> base::Status {
    calls.push_back("copy " + std::to_string(id));
    // One id fails, to show that the action's own error text follows "error: " in the reply.
    if (id == 404) return base::Error("no clip with id 404");
    return base::Ok();
  };
  actions.setPinned = [&](std::int64_t id, bool pinned) -> base::Status {
    calls.push_back((pinned ? "pin " : "unpin ") + std::to_string(id));
    return base::Ok();
  };
  actions.remove = [&](std::int64_t id) -> base::Status {
    calls.push_back("delete " + std::to_string(id));
    // The reply has to stay on one line, so the line break inside this error must come back as a
    // space.
    return base::Error("two\nlines");
  };
  actions.clear = [&]() -> base::Status {
    calls.push_back("clear");
    return base::Ok();
  };
  // The bool says whether the line was recognised as a command that changes something. Bad
  // arguments still count as recognised and get an error reply. For lines it does not know, and
  // for commands that only read such as "get 5", the function returns false and leaves the reply
  // empty.
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {"copy 5", true, "ok"},
      {"copy 404", true, "error: no clip with id 404"},
      {"pin 6", true, "ok"},
      {"unpin 6", true, "ok"},
      {"delete 8", true, "error: two lines"},
      {"clear", true, "ok"},
      {"copy x", true, "error: not a clip id: \"x\""},
      {"copy", true, "error: not a clip id: \"\""},
      {"clear now", true, "error: clear takes no argument"},
      {"popup", false, ""},
      {"list", false, ""},
      {"get 5", false, ""},
      {"rm -rf /", false, ""},
  };
  for (const auto& [line, known, want] : cases) {
    std::string reply;
    EXPECT_EQ(AnswerControlCommand(line, actions, reply), known) << line;
    EXPECT_EQ(reply, want) << line;
  }
  // Nine rows are recognised but only six calls arrive: "copy x", "copy" and "clear now" are
  // refused before any action runs.
  EXPECT_EQ(calls, (std::vector<std::string>{"copy 5", "copy 404", "pin 6", "unpin 6", "delete 8",
                                             "clear"}));
}

// "pause" and "resume" reach setPaused; an instance without it leaves them unknown.
TEST(AnswerControlCommand, PauseAndResumeReachSetPaused) {
  std::vector<bool> asked;
  InstanceActions actions;
  actions.setPaused = [&](bool paused) -> base::Status {
    asked.push_back(paused);
    // The request is recorded before this check, so the size is 3 during the third call, which is
    // the second "pause" row. That row therefore gets the error, quotes included.
    if (asked.size() == 3) return base::Error("settings: set \"recording_paused\": disk full");
    return base::Ok();
  };
  // The command word must match as a whole, so "pauses" is unknown. The two rows with an extra
  // argument are refused before setPaused is called, which is why only three requests are
  // recorded.
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {"pause", true, "ok"},
      {"resume", true, "ok"},
      {"pause", true, "error: settings: set \"recording_paused\": disk full"},
      {"pause now", true, "error: pause takes no argument"},
      {"resume 1", true, "error: resume takes no argument"},
      {"pauses", false, ""},
  };
  for (const auto& [line, known, want] : cases) {
    std::string reply;
    EXPECT_EQ(AnswerControlCommand(line, actions, reply), known) << line;
    EXPECT_EQ(reply, want) << line;
  }
  EXPECT_EQ(asked, (std::vector<bool>{true, false, true}));
  std::string reply;
  EXPECT_FALSE(AnswerControlCommand("pause", InstanceActions{}, reply));
}

// The commands on a real database in a temporary data directory, with no instance running.
class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Real files are used because drain has to rewind and truncate them. A file from tmpfile
    // disappears when it is closed, so TearDown has nothing to delete.
    out_ = std::tmpfile();
    err_ = std::tmpfile();
    in_ = std::tmpfile();
    ASSERT_TRUE(out_ && err_ && in_);
  }
  void TearDown() override {
    std::fclose(out_);
    std::fclose(err_);
    std::fclose(in_);
  }

  // Adds clips through the repository, oldest first; returns their ids.
  std::vector<std::int64_t> seed(const std::vector<std::string>& texts) {
    auto db = database::Database::Open(dataDir_.File("vellumix.db"), log_);
    EXPECT_THAT(db, IsOk());
    history::Repository repo(**db, log_);
    std::vector<std::int64_t> ids;
    // Each clip gets a time one second after the one before, so the newest-first list shows the
    // texts in reverse order of seeding. The third clip is made at 1797253667, which is
    // 2026-12-14T13:07:47Z.
    std::int64_t t = 1797253665;
    for (const std::string& text : texts) {
      domain::Clip c;
      c.Type = domain::ClipType::Text();
      c.Content = text;
      c.Hash = hash::String(text);
      c.CreatedAt = domain::Time::FromUnix(t++);
      auto id = repo.Insert(base::Context::Background(), c);
      EXPECT_THAT(id, IsOk());
      ids.push_back(*id);
    }
    // Closed before the command runs, so the clips are read back through a connection of the
    // command's own, as in a separate process.
    EXPECT_TRUE((*db)->Close());
    return ids;
  }

  // What one command left behind: the value RunCommand returned and the text of both streams. The
  // field out stays empty when the caller supplied its own output stream.
  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };

  // Runs the command; its output goes to `out` when given (and is then not read back).
  Outcome run(std::vector<std::string> args, std::FILE* out = nullptr) {
    auto parsed = ParseCommand(args);
    // Arguments that do not parse fail here, and the std::get below then throws, so run is only
    // for valid command lines. Usage errors are tested through ParseCommand directly.
    EXPECT_TRUE(std::holds_alternative<Command>(parsed));
    Environment env;
    env.dataDir = dataDir_.Path();
    env.in = in_;
    env.out = out != nullptr ? out : out_;
    env.err = err_;
    env.log = &quiet_;
    const int status = RunCommand(std::get<Command>(parsed), env);
    // Both streams are emptied after each command, so a test can run several in a row and see only
    // the output of the last. A stream given by the caller is not read, as it may be open for
    // writing only.
    return {status, out != nullptr ? "" : drain(out_), drain(err_)};
  }

  // Call this before run. The rewind makes the command read from the start of the text; without it
  // the command would begin at the end of the file and find nothing.
  void input(const std::string& text) {
    std::fputs(text.c_str(), in_);
    std::rewind(in_);
  }

  // Returns everything written to the file and leaves it empty. The flush and rewind are needed
  // between writing and reading the same stream. The second rewind must come with the truncation:
  // otherwise the next write would start at the old offset and leave a gap of NUL bytes in front.
  // Reading byte by byte keeps NULs that belong to the content.
  static std::string drain(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text.push_back(static_cast<char>(c));
    std::rewind(f);
    EXPECT_EQ(::ftruncate(::fileno(f), 0), 0);
    return text;
  }

  // The fixture is built anew for each test, so clips and settings never carry over from one test
  // to the next.
  TempDir dataDir_;
  // Both loggers discard their messages, so what a test finds in err_ was written there by the
  // command itself.
  std::shared_ptr<base::Logger> log_ =
      std::make_shared<base::Logger>(base::Level::Error, [](std::string_view) {});
  base::Logger quiet_{base::Level::Error, [](std::string_view) {}};
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  std::FILE* in_ = nullptr;
};

TEST_F(RunCommandTest, AnEmptyOrMissingHistoryReadsAsEmpty) {
  EXPECT_EQ(run(words({"list"})).out, "");
  // JSON output is an array even with no clips, so a program reading it need not handle empty
  // input as a special case.
  EXPECT_EQ(run(words({"list", "--format", "json"})).out, "[]\n");
  EXPECT_EQ(run(words({"count"})).out, "0 clips, 0 pinned\n");
  const Outcome got = run(words({"get", "1"}));
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "vellumix: no clip with id 1\n");
  // Reading never creates the database.
  EXPECT_FALSE(base::Exists(dataDir_.File("vellumix.db")));
}

TEST_F(RunCommandTest, ListGetAndCountReadTheHistory) {
  // The length 10 counts the NUL: three letters, the NUL and six more. The ids come back in
  // seeding order, so ids[2] is the newest clip and is listed first.
  const auto ids = seed({"first line\nsecond", std::string("nul\0inside", 10), "quote \" back\\"});
  Outcome got = run(words({"list"}));
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.out, std::to_string(ids[2]) + "\tquote \" back\\\n" + std::to_string(ids[1]) +
                         "\tnul inside\n" + std::to_string(ids[0]) + "\tfirst line second\n");
  EXPECT_EQ(run(words({"list", "--limit", "1", "--format", "dmenu"})).out,
            std::to_string(ids[2]) + "\tquote \" back\\\n");

  // The length counts the characters of the clip itself, 13 for quote " back\, and not the
  // backslashes that JSON escaping adds to the preview.
  got = run(words({"list", "--limit", "1", "--format", "json"}));
  EXPECT_EQ(got.out,
            "[{\"id\":" + std::to_string(ids[2]) +
                ",\"type\":\"text\",\"pinned\":false,\"created_at\":"
                "\"2026-12-14T13:07:47Z\",\"preview\":\"quote \\\" back\\\\\",\"length\":13}]\n");

  // The content comes out byte for byte: the NUL is kept, where the list showed a space, and no
  // newline is added.
  got = run(words({"get", std::to_string(ids[1]).c_str()}));
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, std::string("nul\0inside", 10));
  EXPECT_EQ(run(words({"count"})).out, "3 clips, 0 pinned\n");
}

TEST_F(RunCommandTest, QueriesAreTextNeverSearchSyntax) {
  seed({"alpha beta", "gamma OR delta", "quote\"d NEAR(x y)", "star*"});
  // Each query holds something that full-text search could take as syntax: OR, an unclosed NEAR(,
  // a lone quote, a star, a leading minus. Passed on unescaped, some would be syntax errors, hence
  // the status check below. The first row also shows that the last word may be unfinished.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"alpha be", "alpha beta"},
      {"OR delta", "gamma OR delta"},
      {"NEAR(x", "quote\"d NEAR(x y)"},
      {"quote\"d", "quote\"d NEAR(x y)"},
      {"star*", "star*"},
      {"-alpha", "alpha beta"},  // punctuation is not an operator: this is the word alpha
      {"nothing here", ""},
  };
  for (const auto& [query, want] : cases) {
    const Outcome got = run(words({"list", "--query", query.c_str()}));
    EXPECT_EQ(got.status, 0) << query << ": " << got.err;
    const auto tab = got.out.find('\t');
    // Cuts the preview out of the first line. For "1\talpha beta\n" the tab is at 1 and the
    // newline at 12, so 10 characters are taken from position 2. No tab means that nothing
    // matched.
    const std::string preview =
        tab == std::string::npos ? "" : got.out.substr(tab + 1, got.out.find('\n') - tab - 1);
    EXPECT_EQ(preview, want) << query;
  }
}

TEST_F(RunCommandTest, ChangesWithoutAnInstanceGoToTheDatabase) {
  // The steps build on each other: one of three clips is pinned, another deleted, and clear then
  // removes the remaining unpinned one. Only the pinned clip survives, and the last count also
  // checks the singular "1 clip".
  const auto ids = seed({"keep me", "drop me", "also gone"});
  const std::string keep = std::to_string(ids[0]);
  EXPECT_EQ(run(words({"pin", keep.c_str()})).status, 0);
  EXPECT_EQ(run(words({"count"})).out, "3 clips, 1 pinned\n");
  EXPECT_EQ(run(words({"delete", std::to_string(ids[1]).c_str()})).status, 0);
  EXPECT_EQ(run(words({"count"})).out, "2 clips, 1 pinned\n");
  EXPECT_EQ(run(words({"clear"})).status, 0);
  EXPECT_EQ(run(words({"list"})).out, keep + "\tkeep me\n");
  EXPECT_EQ(run(words({"unpin", keep.c_str()})).status, 0);
  EXPECT_EQ(run(words({"count"})).out, "1 clip, 0 pinned\n");

  for (const char* command : {"pin", "unpin", "delete", "get"}) {
    const Outcome got = run(words({command, "424242"}));
    EXPECT_EQ(got.status, 1) << command;
    EXPECT_EQ(got.err, "vellumix: no clip with id 424242\n") << command;
  }
}

// Without an instance, deleting an image clip takes its image and its thumbnail with the row, as
// the running instance does; clearing leaves the pinned image alone.
TEST_F(RunCommandTest, DeletingAnImageClipRemovesBothOfItsFiles) {
  // The clips are made by hand because seed stores text only, while this test needs image rows,
  // files on disk and a pin.
  auto db = database::Database::Open(dataDir_.File("vellumix.db"), log_);
  ASSERT_THAT(db, IsOk());
  history::Repository repo(**db, log_);
  // The directory has to exist first: an ofstream does not create it, and would fail without any
  // message.
  ASSERT_THAT(base::MkdirAll(dataDir_.File("images"), 0700), IsOk());
  std::vector<std::int64_t> ids;
  for (const std::string bytes : {"first image", "pinned image"}) {
    domain::Clip c;
    c.Type = domain::ClipType::Image();
    // Different bytes give the two clips different hashes. Neither clip gets any Content.
    c.Hash = hash::Bytes(bytes);
    c.CreatedAt = domain::Time::FromUnix(1797253665 + static_cast<std::int64_t>(ids.size()));
    auto id = repo.Insert(base::Context::Background(), c);
    ASSERT_THAT(id, IsOk());
    // The file is named after the id, which exists only once the row is inserted, so the path is
    // added to the row afterwards. Only the path of the full image is stored here; the thumbnail
    // lies beside it as "<id>_thumb.png".
    const std::string full = dataDir_.File("images/" + std::to_string(*id) + ".png");
    std::ofstream(full) << "png";
    std::ofstream(dataDir_.File("images/" + std::to_string(*id) + "_thumb.png")) << "thumb";
    ASSERT_THAT(repo.UpdateImagePath(base::Context::Background(), *id, full), IsOk());
    ids.push_back(*id);
  }
  ASSERT_THAT(repo.SetPinned(base::Context::Background(), ids[1], true), IsOk());
  ASSERT_TRUE((*db)->Close());
  // Reports first whether the image exists and then the thumbnail, so a failure shows which of the
  // two is wrong.
  auto files = [&](std::int64_t id) {
    return std::vector<bool>{
        base::Exists(dataDir_.File("images/" + std::to_string(id) + ".png")),
        base::Exists(dataDir_.File("images/" + std::to_string(id) + "_thumb.png"))};
  };

  const Outcome got = run(words({"delete", std::to_string(ids[0]).c_str()}));
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(files(ids[0]), (std::vector<bool>{false, false}));
  EXPECT_EQ(run(words({"clear"})).status, 0);
  EXPECT_EQ(files(ids[1]), (std::vector<bool>{true, true}));
  EXPECT_EQ(run(words({"count"})).out, "1 clip, 1 pinned\n");
}

// With no instance, --pause and --resume store the state for the next start, creating the
// database when there is none yet, and say nothing.
TEST_F(RunCommandTest, PauseAndResumeWithoutAnInstanceStoreTheState) {
  // Opens the database afresh on each call and reads the stored row directly. Comparing with a
  // list of one also fails when the key is missing or stored twice.
  auto stored = [&] {
    vellumix::testing::RawDB raw(dataDir_.File("vellumix.db"));
    return raw.Column("SELECT value FROM settings WHERE key = 'recording_paused'");
  };
  Environment env;
  env.dataDir = dataDir_.Path();
  env.err = err_;
  env.log = &quiet_;
  // The first round has no database and must create it; the next two must replace the value that
  // is already there.
  for (bool paused : {true, false, true}) {
    EXPECT_EQ(SetRecordingPaused(paused, env), 0);
    EXPECT_EQ(drain(err_), "");
    EXPECT_EQ(stored(), std::vector<std::string>{paused ? "true" : "false"});
  }
}

TEST_F(RunCommandTest, CopyNeedsARunningInstance) {
  const auto ids = seed({"something"});
  Outcome got = run(words({"copy", std::to_string(ids[0]).c_str()}));
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "vellumix: not running (start vellumix first)\n");

  // Without an id argument, copy takes the id from the first line of its input. The complaint is
  // about that line even though no instance is running.
  input("no id here\n");
  got = run(words({"copy"}));
  EXPECT_EQ(got.status, 1);
  EXPECT_THAT(got.err, HasSubstr("no clip id at the start of the line"));
}

TEST_F(RunCommandTest, AFullOutputFails) {
  seed({"one", "two"});
  // Every write to /dev/full fails with "no space left". Two short lines fit in the stream's
  // buffer, so the error appears only when the buffer is flushed: the command has to flush and
  // check the result before it reports its status.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  const Outcome got = run(words({"list"}), full);
  std::fclose(full);
  EXPECT_EQ(got.status, 1);
  EXPECT_THAT(got.err, HasSubstr("vellumix: write error: No space left on device"));
}

}  // namespace
}  // namespace vellumix::commands
