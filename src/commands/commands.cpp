/*
 * Parses and runs the clip commands of the command line, and answers the same commands on the
 * running instance's side of the control socket. One command table drives parsing, help and
 * answering, so ParseCommand and AnswerControlCommand agree on names and on which commands take an
 * id. The reading commands open the database read-only without asking an instance. The changing
 * ones try the instance's socket first and write to the database themselves when none is reached,
 * except copy, which then fails. askInstance turns the reply built by AnswerControlCommand, "ok"
 * or "error: ...", back into an exit status of 0 or 1.
 */
#include "commands/commands.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "actions/service.h"
#include "base/context.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "control/instance_name.h"
#include "control/ipc.h"
#include "database/database.h"
#include "domain/settings_rules.h"
#include "history/repository.h"
#include "settings/store.h"
#include "xdg/xdg.h"

namespace vellumix::commands {
namespace {

using namespace std::chrono_literals;

// Counted in decoded code points, not bytes: 200 three-byte characters fit and take 600 bytes.
constexpr std::size_t kPreviewRunes = 200;
// Inclusive: --limit 1000000 is accepted, 1000001 is a usage error.
constexpr std::int64_t kMaxListLimit = 1'000'000;
// A copy waits for the clipboard tool; a clear may delete a large history.
constexpr auto kReplyTimeout = 15s;
// Runs from the creation of a context, so a command with two queries, such as count, shares one
// allowance between them.
constexpr auto kDatabaseDeadline = 30s;

// A row of the command table. `id` tells whether a clip id is refused, may be left out or must be
// given; `usage` and `help` are only printed, so a new switch also needs code in ParseCommand.
struct CommandEntry {
  std::string_view name;
  enum class Id { None, Optional, Required } id;
  std::string_view usage;
  std::string_view help;
};

// The size is written out and must follow the number of rows: a row too many does not compile,
// while a size too large adds rows with an empty name, which would make "" a known command. A new
// row also needs a branch in Runner::run and, if it changes something, in AnswerControlCommand.
constexpr std::array<CommandEntry, 8> kCommands{{
    {"list", CommandEntry::Id::None, "list [--limit N] [--format text|dmenu|json] [--query TEXT]",
     "the history, pinned first then newest: one line per clip (id, tab, preview) or JSON"},
    {"get", CommandEntry::Id::Required, "get ID", "the clip's exact bytes (text, or the PNG file)"},
    {"copy", CommandEntry::Id::Optional, "copy [ID]",
     "put the clip on the clipboard; without ID, the id of a list line read from standard input"},
    {"pin", CommandEntry::Id::Required, "pin ID", "pin the clip"},
    {"unpin", CommandEntry::Id::Required, "unpin ID", "unpin the clip"},
    {"delete", CommandEntry::Id::Required, "delete ID", "delete the clip"},
    {"clear", CommandEntry::Id::None, "clear", "delete every unpinned clip"},
    {"count", CommandEntry::Id::None, "count", "print \"N clips, M pinned\""},
}};

// Exact, case-sensitive match. The result points into the constant table, so it stays valid for
// the whole run; null means an unknown name.
const CommandEntry* findCommand(std::string_view name) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// "error: <message>" on one line, whatever the error holds.
std::string oneLineError(const base::Error& error) {
  // askInstance cuts the reply at the first line feed, so a line break inside the message would
  // lose the rest: "a\nb" is sent as "error: a b".
  std::string message = error.Message();
  for (char& c : message) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return "error: " + message;
}

UsageError usage(std::string message) {
  return UsageError{"vellumix: " + message + "\n" + CommandsHelp()};
}

// A clip id: a decimal number from 1 to the largest row id SQLite can hand out.
std::optional<std::int64_t> parseId(std::string_view text) {
  // from_chars stops at the first character that does not fit, hence the check that it reached the
  // end: "12x", " 5" and "+5" are refused. "0" and "-3" parse but fall to the lower bound, and a
  // number too large for 64 bits sets `ec`.
  std::int64_t id = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, id);
  if (text.empty() || ec != std::errc() || ptr != end || id < 1) return std::nullopt;
  return id;
}

// Writes everything; false (errno set) on a failed write.
bool writeAll(std::FILE* f, std::string_view data) {
  // Success means only that stdio took the bytes; they may still sit in its buffer, so the callers
  // go on to finishOutput, whose flush brings late errors to light.
  return std::fwrite(data.data(), 1, data.size(), f) == data.size();
}

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    // Where plain char is signed, the bytes of a multi-byte character are negative and would pass
    // the test for control characters below.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (u < 0x20) {
          out += fmt::format("\\u{:04x}", u);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string utcTime(const domain::Time& t) {
  // Rounds down to whole seconds: 12:00:00.9 is printed as 12:00:00Z.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t.SysTime());
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                     fmt::gmtime(std::chrono::system_clock::to_time_t(seconds)));
}

// The number of bytes `get` writes for the clip.
std::int64_t clipLength(const domain::Clip& clip) {
  if (clip.Type.String() != domain::ClipType::kImage) {
    return static_cast<std::int64_t>(clip.Content.size());
  }
  // The image file is read whole just to learn its size. One that cannot be read counts as 0, so a
  // single lost file does not fail the whole list.
  auto bytes = base::ReadFile(clip.ImagePath);
  return bytes ? static_cast<std::int64_t>(bytes->size()) : 0;
}

std::string previewOf(const domain::Clip& clip) {
  if (clip.Type.String() == domain::ClipType::kImage) return "[image]";
  std::string out;
  std::size_t runes = 0;
  const std::vector<char32_t> text = base::DecodeUTF8(clip.Content);
  // Indexed because the mark test needs both neighbours. They come from the decoded text, not from
  // the replaced output, and 0 stands for a missing neighbour at either end.
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (runes == kPreviewRunes) break;
    char32_t cp = text[k];
    // Control characters and the Unicode line and paragraph separators each become one space,
    // which keeps the preview on one line and free of tabs: "a\tb\nc" shows as "a b c". ListLine
    // counts on this.
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0) || cp == 0x2028 || cp == 0x2029) {
      cp = U' ';
    } else if (base::ShowsAsMark(k > 0 ? text[k - 1] : 0, cp,
                                 k + 1 < text.size() ? text[k + 1] : 0)) {
      // A right-to-left override or a zero-width character would make the line read otherwise
      // than the clip does: shown as the mark the popup shows.
      cp = base::kReplacementChar;
    }
    base::AppendUTF8(out, cp);
    ++runes;
  }
  return out;
}

// Runs one command against one Environment. Its command methods return the process's exit status:
// 0, or 1 after a message on the error stream.
class Runner {
 public:
  explicit Runner(const Environment& env) : env_(env) {}

  // Dereferences the id of get, pin, unpin and delete without a test, relying on ParseCommand,
  // which refuses those commands without an id. A Command built in another way must keep that
  // rule; only copy may come without one.
  int run(const Command& c) {
    if (c.name == "list") return list(c);
    if (c.name == "get") return get(*c.id);
    if (c.name == "count") return count();
    if (c.name == "copy") return copy(c.id);
    using Ctx = const base::Context&;
    if (c.name == "pin" || c.name == "unpin") {
      const bool pinned = c.name == "pin";
      // Capturing by reference works because change calls the function before it returns and does
      // not keep it.
      return change(c.name, c.id, [&](actions::Service& svc, Ctx ctx) {
        return svc.SetPinned(ctx, *c.id, pinned);
      });
    }
    if (c.name == "delete")
      return change("delete", c.id,
                    [&](actions::Service& svc, Ctx ctx) { return svc.Delete(ctx, *c.id); });
    if (c.name == "clear")
      return change("clear", std::nullopt, [](actions::Service& svc, Ctx ctx) -> base::Status {
        if (auto deleted = svc.Clear(ctx); !deleted) return deleted.error();
        return base::Ok();
      });
    return failed("unknown command " + c.name);
  }

 private:
  std::string databasePath() const {
    return base::JoinPath({env_.dataDir, xdg::kDatabaseFileName});
  }

  int failed(std::string_view what) {
    // The precision is needed because a string_view need not end in a zero byte.
    std::fprintf(env_.err, "vellumix: %.*s\n", static_cast<int>(what.size()), what.data());
    return 1;
  }

  // The end of a command that wrote to standard output: a reader that went away (`| head -1`)
  // is not a failure; any other write error is.
  int finishOutput() {
    // The flush pushes out what stdio still holds; ferror also catches an earlier write that
    // failed although this flush succeeds.
    if (std::fflush(env_.out) == 0 && !std::ferror(env_.out)) return 0;
    // Reached only where SIGPIPE is ignored or blocked; by default that signal ends the process
    // before the write can return EPIPE.
    if (errno == EPIPE) return 0;
    return failed(fmt::format("write error: {}", std::strerror(errno)));
  }

  // Opens the database for reading; a missing file is an empty history (null, no error).
  base::Result<std::unique_ptr<database::Database>> openForReading() {
    // Callers therefore test twice: the result for an error, then the pointer for null.
    if (!base::Exists(databasePath())) return std::unique_ptr<database::Database>();
    return database::Database::OpenReadOnly(databasePath(), logger());
  }

  std::shared_ptr<base::Logger> logger() {
    // The deleter does nothing: the logger belongs to the Environment's owner and must outlive
    // whatever receives this pointer.
    return std::shared_ptr<base::Logger>(env_.log, [](base::Logger*) {});
  }

  int list(const Command& c) {
    auto db = openForReading();
    if (!db) return failed(db.error().Message());
    std::vector<domain::Clip> clips;
    if (*db) {
      history::Repository repo(**db, logger());
      auto [ctx, cancel] =
          base::Context::WithTimeout(base::Context::Background(), kDatabaseDeadline);
      // An empty query means no filter, so `--query=` lists the same clips as no --query at all.
      auto found = c.query.empty() ? repo.Recent(ctx, c.limit) : repo.Search(ctx, c.query, c.limit);
      if (!found) return failed(found.error().Message());
      clips = std::move(*found);
    }
    // Without a database, or without a match, this prints "[]", so a JSON reader still gets a
    // valid document.
    if (c.format == Format::Json) {
      std::string out = "[";
      for (std::size_t i = 0; i < clips.size(); ++i) {
        const domain::Clip& clip = clips[i];
        out += fmt::format(
            "{}{{\"id\":{},\"type\":{},\"pinned\":{},\"created_at\":{},\"preview\":{},"
            "\"length\":{}}}",
            i == 0 ? "" : ",", clip.ID, jsonString(clip.Type.String()),
            clip.IsFavorite ? "true" : "false", jsonString(utcTime(clip.CreatedAt)),
            jsonString(previewOf(clip)), clipLength(clip));
      }
      out += "]\n";
      if (!writeAll(env_.out, out)) return finishOutput();
      return finishOutput();
    }
    for (const domain::Clip& clip : clips) {
      // Stops at the first failed write instead of formatting the remaining clips for a reader
      // that has gone; finishOutput decides whether that is a failure.
      if (!writeAll(env_.out, ListLine(clip) + "\n")) break;
    }
    return finishOutput();
  }

  base::Result<domain::Clip> lookUp(history::Repository& repo, std::int64_t id) {
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), kDatabaseDeadline);
    auto clip = repo.GetByID(ctx, id);
    // Gives an unknown id the same message that get prints when there is no database file; other
    // errors pass through as they are.
    if (!clip && clip.error().Is(history::ErrNotFound)) {
      return base::Error(fmt::format("no clip with id {}", id));
    }
    return clip;
  }

  int get(std::int64_t id) {
    auto db = openForReading();
    if (!db) return failed(db.error().Message());
    if (!*db) return failed(fmt::format("no clip with id {}", id));
    history::Repository repo(**db, logger());
    auto clip = lookUp(repo, id);
    if (!clip) return failed(clip.error().Message());
    std::string bytes = clip->Content;
    if (clip->Type.String() == domain::ClipType::kImage) {
      // The file is read in full before anything is written, so a failure here leaves standard
      // output empty. No line end is added to the bytes in either case.
      auto file = base::ReadFile(clip->ImagePath);
      if (!file) return failed(file.error().Message());
      bytes = std::move(*file);
    }
    writeAll(env_.out, bytes);
    return finishOutput();
  }

  int count() {
    auto db = openForReading();
    if (!db) return failed(db.error().Message());
    // Both stay zero when there is no database file, which prints "0 clips, 0 pinned" and
    // succeeds.
    std::int64_t all = 0;
    std::int64_t pinned = 0;
    if (*db) {
      history::Repository repo(**db, logger());
      auto [ctx, cancel] =
          base::Context::WithTimeout(base::Context::Background(), kDatabaseDeadline);
      auto n = repo.Count(ctx);
      if (!n) return failed(n.error().Message());
      auto p = repo.CountPinned(ctx);
      if (!p) return failed(p.error().Message());
      all = *n;
      pinned = *p;
    }
    writeAll(env_.out, fmt::format("{} {}, {} pinned\n", all, all == 1 ? "clip" : "clips", pinned));
    return finishOutput();
  }

  int copy(std::optional<std::int64_t> id) {
    if (!id) {
      std::string line;
      // Reads one line to its end but keeps only its first 4096 bytes, since the id stands at the
      // front. `c` is an int so that EOF differs from the byte 0xff.
      for (int c = std::fgetc(env_.in); c != EOF && c != '\n'; c = std::fgetc(env_.in)) {
        if (line.size() < 4096) line.push_back(static_cast<char>(c));
      }
      id = IdOfListLine(line);
      if (!id) return failed("no clip id at the start of the line read from standard input");
    }
    auto fd = app::ReachInstance(socketPath());
    if (!fd) {
      // A refused connection right means that an instance is there, so "not running" would
      // mislead.
      if (fd.error().Is(app::ErrPermissionDenied)) return failed(fd.error().Message());
      return failed("not running (start vellumix first)");
    }
    return askInstance(*fd, fmt::format("copy {}", *id));
  }

  // Through the running instance, or the stored setting for the next start.
 public:
  // Unlike change, this does not stop at a missing database file: the setting has to be stored
  // even when there are no clips.
  int recording(bool paused) {
    if (auto fd = app::ReachInstance(socketPath()); fd) {
      return askInstance(*fd, paused ? "pause" : "resume");
    } else if (fd.error().Is(app::ErrPermissionDenied)) {
      return failed(fd.error().Message());
    }
    auto db = database::Database::Open(databasePath(), logger());
    if (!db) return failed(db.error().Message());
    settings::Service store(**db, logger());
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), kDatabaseDeadline);
    base::Status stored = store.Set(ctx, domain::kRecordingPaused, paused ? "true" : "false");
    (void)(*db)->Close();
    if (!stored) return failed(stored.error().Message());
    return 0;
  }

 private:
  // The instance of this display (see control/instance_name.h).
  std::string socketPath() const {
    return base::JoinPath({env_.dataDir, app::SocketFileNameForThisDisplay()});
  }

  // A changing command: through the running instance, or on the database when none runs (the
  // actions service without a clipboard side).
  int change(std::string_view name, std::optional<std::int64_t> id,
             const std::function<base::Status(actions::Service&, const base::Context&)>& direct) {
    if (auto fd = app::ReachInstance(socketPath()); fd) {
      // The line sent is the name with the id, such as "pin 7", or the bare name for clear.
      return askInstance(*fd, id ? fmt::format("{} {}", name, *id) : std::string(name));
    } else if (fd.error().Is(app::ErrPermissionDenied)) {
      // Another user's instance: its database is not this process's to change behind it.
      return failed(fd.error().Message());
    }
    // Tested before opening, so that an id gets the usual "no clip" failure and a clear of nothing
    // succeeds without touching the disk.
    if (!base::Exists(databasePath())) {
      if (id) return failed(fmt::format("no clip with id {}", *id));
      return 0;  // nothing to clear
    }
    auto db = database::Database::Open(databasePath(), logger());
    if (!db) return failed(db.error().Message());
    history::Repository repo(**db, logger());
    actions::Service svc(repo, nullptr, logger());
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), kDatabaseDeadline);
    // The outcome is looked at only after Close, so the database is closed on failure as well.
    base::Status done = direct(svc, ctx);
    (void)(*db)->Close();
    if (!done) return failed(done.error().Message());
    return 0;
  }

  // Sends one command line and turns the instance's answer into the exit status.
  int askInstance(int fd, const std::string& line) {
    // Takes over the descriptor, so it is closed on each of the returns below; callers must not
    // close it.
    const base::UniqueFd owned(fd);
    const std::string request = line + "\n";
    // MSG_NOSIGNAL turns a peer that has gone into an error return instead of a SIGPIPE that would
    // end the process. A partial send counts as a failure too.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      return failed(fmt::format("could not reach the running instance: {}", std::strerror(errno)));
    }
    std::string reply;
    // One deadline for the whole reply, not for each read: if the first piece takes 5 seconds,
    // about 10 remain for the rest.
    const auto until = base::Clock::now() + kReplyTimeout;
    while (reply.find('\n') == std::string::npos && reply.size() < 4096) {
      // Rounded up, so that a remaining 0.3 ms waits 1 ms rather than becoming 0 and giving up
      // early.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - base::Clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
        return failed("the running instance did not answer");
      }
      char buf[512];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      // A closed connection ends the reading, and what has arrived is judged below; an empty reply
      // thus ends in the "does not know this command" message.
      if (n <= 0) break;
      reply.append(buf, static_cast<std::size_t>(n));
    }
    if (const auto nl = reply.find('\n'); nl != std::string::npos) reply.resize(nl);
    if (reply == "ok") return 0;
    // 7 is the length of "error: ", the prefix AnswerControlCommand writes; failed then puts its
    // own in front, so "error: no clip" prints as "vellumix: no clip".
    if (reply.starts_with("error: ")) return failed(std::string_view(reply).substr(7));
    return failed("the running instance does not know this command (is it an older version?)");
  }

  // A reference, so the Environment must outlive the Runner; the Runners made below last for a
  // single call.
  const Environment& env_;
};

}  // namespace

bool IsCommand(std::string_view word) { return findCommand(word) != nullptr; }

std::string CommandsHelp() {
  std::string out = "Commands:\n";
  for (const CommandEntry& entry : kCommands) {
    out += fmt::format("  vellumix {}\n    \t{}\n", entry.usage, entry.help);
  }
  return out;
}

// Takes the command name first, then switches and arguments in any order, and returns the first
// problem found. A repeated switch overrides the earlier one: `list --limit 5 --limit 9` lists up
// to 9 clips.
std::variant<Command, UsageError> ParseCommand(std::span<const std::string> args) {
  if (args.empty()) return usage("no command given");
  const CommandEntry* entry = findCommand(args[0]);
  if (entry == nullptr) return usage("unknown command " + base::Quote(args[0]));
  Command command;
  command.name = entry->name;
  std::vector<std::string_view> positional;
  bool switchesEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // An empty word and a lone "-" are arguments, as is everything after "--". "-5" is otherwise
    // read as a switch; after "--" it reaches parseId, which refuses it.
    if (switchesEnded || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      switchesEnded = true;
      continue;
    }
    // One dash or two are equal. Only the first '=' splits, so `--query=a=b` searches for "a=b".
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string_view> value;
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Checked before the value, so an unknown switch is reported as such and not as one lacking a
    // value.
    const bool known =
        entry->name == "list" && (name == "limit" || name == "format" || name == "query");
    if (!known) {
      return usage(fmt::format("{} has no switch {}", entry->name, base::Quote(arg)));
    }
    if (!value) {
      if (i + 1 == args.size()) return usage(fmt::format("--{} needs a value", name));
      // The next word is taken whatever it looks like: `--query --x` searches for "--x".
      value = args[++i];
    }
    if (name == "limit") {
      std::int64_t n = 0;
      auto [ptr, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
      if (value->empty() || ec != std::errc() || ptr != value->data() + value->size() || n < 1 ||
          n > kMaxListLimit) {
        return usage(fmt::format("--limit must be a number from 1 to {}, not {}", kMaxListLimit,
                                 base::Quote(*value)));
      }
      command.limit = n;
    } else if (name == "format") {
      if (*value == "text") {
        command.format = Format::Text;
      } else if (*value == "dmenu") {
        command.format = Format::Dmenu;
      } else if (*value == "json") {
        command.format = Format::Json;
      } else {
        return usage("--format must be text, dmenu or json, not " + base::Quote(*value));
      }
    } else {
      // Only query is left here, because `known` admits three names; a further switch needs its
      // own branch above.
      command.query = std::string(*value);
    }
  }
  // Also the index of the first surplus argument: `get 3 4` complains about "4", `list x` about
  // "x".
  const std::size_t most = entry->id == CommandEntry::Id::None ? 0 : 1;
  if (positional.size() > most) {
    return usage(fmt::format("{} takes {}, not {}", entry->name,
                             most == 0 ? "no argument" : "one clip id",
                             base::Quote(positional[most])));
  }
  // copy passes without an id, and Runner::copy then reads it from standard input.
  if (positional.empty() && entry->id == CommandEntry::Id::Required) {
    return usage(fmt::format("{} needs a clip id", entry->name));
  }
  if (!positional.empty()) {
    command.id = parseId(positional[0]);
    if (!command.id) return usage("not a clip id: " + base::Quote(positional[0]));
  }
  return command;
}

// previewOf leaves no tab or line break, so the first tab ends the id and IdOfListLine can read it
// back from the line a menu program returns.
std::string ListLine(const domain::Clip& clip) {
  return fmt::format("{}\t{}", clip.ID, previewOf(clip));
}

// Accepts a full list line or a bare id, with blanks in front: "42\thello" and " 42" give 42,
// "42abc" gives nothing.
std::optional<std::int64_t> IdOfListLine(std::string_view line) {
  const auto begin = line.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return std::nullopt;
  line.remove_prefix(begin);
  // npos when digits run to the end, and substr then takes them all. Without any leading digit
  // `digits` is empty, which parseId refuses.
  const auto end = line.find_first_not_of("0123456789");
  const std::string_view digits = line.substr(0, end);
  // The carriage return is allowed for input whose lines end in CR LF.
  if (end != std::string_view::npos && line[end] != '\t' && line[end] != ' ' && line[end] != '\r') {
    return std::nullopt;
  }
  return parseId(digits);
}

int RunCommand(const Command& command, const Environment& env) { return Runner(env).run(command); }

int SetRecordingPaused(bool paused, const Environment& env) {
  return Runner(env).recording(paused);
}

// False means the line is not answered here and `reply` is untouched, leaving it to the caller.
// True means `reply` holds the answer, without a line end.
bool AnswerControlCommand(std::string_view line, const InstanceActions& actions,
                          std::string& reply) {
  // Only the first space splits, so "pin 7 8" leaves "7 8", which parseId refuses as a whole.
  const auto space = line.find(' ');
  const std::string_view name = line.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
  // Without a setPaused action these names fall through to the table, which does not hold them,
  // and the result is false.
  if ((name == "pause" || name == "resume") && actions.setPaused) {
    if (!rest.empty()) {
      reply = fmt::format("error: {} takes no argument", name);
      return true;
    }
    base::Status done = actions.setPaused(name == "pause");
    reply = done ? std::string("ok") : oneLineError(done.error());
    return true;
  }
  // Past this test the name is in the table, so the lookup below cannot return null.
  if (name == "popup" || !IsCommand(name)) return false;
  const CommandEntry& entry = *findCommand(name);
  // The command-line side answers these from the database itself and does not send them.
  if (entry.name == "list" || entry.name == "get" || entry.name == "count") return false;

  std::optional<std::int64_t> id;
  // Here copy needs its id as well: the sending side has already taken it from standard input, so
  // a bare "copy" gets an error reply.
  if (entry.id != CommandEntry::Id::None) {
    id = parseId(rest);
    if (!id) {
      reply = "error: not a clip id: " + base::Quote(rest);
      return true;
    }
  } else if (!rest.empty()) {
    reply = fmt::format("error: {} takes no argument", name);
    return true;
  }
  base::Status done = base::Ok();
  if (name == "copy") {
    done = actions.copy(*id);
  } else if (name == "pin" || name == "unpin") {
    done = actions.setPinned(*id, name == "pin");
  } else if (name == "delete") {
    done = actions.remove(*id);
  } else {
    // Reached by elimination, with clear the only name left. A new changing command must get its
    // branch above, or it would clear the history.
    done = actions.clear();
  }
  reply = done ? std::string("ok") : oneLineError(done.error());
  return true;
}

}  // namespace vellumix::commands
