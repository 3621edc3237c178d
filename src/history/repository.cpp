#include "history/repository.h"

#include <chrono>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/time_text.h"
#include "database/fts_partitions.h"

namespace vellumix::history {

namespace {

using database::Row;

// The history's order: pinned first, then newest first, and of one second the latest insert or
// touch first (`seq`), then the later id (rows stored before `seq` existed). Served by
// idx_clips_order.
constexpr std::string_view kClipOrder = "is_favorite DESC, created_at DESC, seq DESC, id DESC";

// The `seq` that puts a row of pin state `pin` first among the rows of second `at` (SQL
// expressions): one more than the highest there, a single step down idx_clips_order.
std::string nextSeq(std::string_view pin, std::string_view at) {
  return fmt::format(
      "1 + coalesce((SELECT o.seq FROM clips AS o WHERE o.is_favorite = {} AND "
      "o.created_at = {} ORDER BY o.seq DESC LIMIT 1), 0)",
      pin, at);
}

// How many clips each partition holds after the oldest partition is split (see PurgeDeleted):
// rewriting that many costs a fraction of a millisecond.
constexpr std::int64_t kPrunedPartitionRows = 128;

// The next position (see database/fts_partitions.h), as an SQL expression: given with the row's
// own write, so that a row of a big text is not written a second time by the trigger that gives
// it otherwise.
constexpr std::string_view kNextPos = "(SELECT last + 1 FROM clips_pos WHERE id = 1)";

// Brings the rows chosen by `where` to the top: the time becomes ?1, or the newest stored time if
// that is later (a clock set back, a clip stored with a later time), and `seq` puts the row first
// within that second. The row takes the next position (the schema's triggers index its text into
// the newest partition), so searches meet it where the list shows it. Everything else stays.
std::string touchSQL(std::string_view where) {
  return fmt::format(
      "UPDATE clips SET created_at = n.at, seq = {}, pos = {} FROM (SELECT max(?1, "
      "coalesce((SELECT max(created_at) FROM clips), ?1)) AS at) AS n WHERE {}",
      nextSeq("clips.is_favorite", "n.at"), kNextPos, where);
}

constexpr std::string_view kSelectColumns =
    "SELECT id, type, content, image_path, hash, is_favorite, created_at FROM clips";

// ---- time texts ----

// `t` in UTC as RFC 3339 with whole seconds (the fraction dropped) and "Z".
std::string formatCreatedAt(const domain::Time& t) { return base::FormatUTC(t.Seconds()); }

// A fixed-width run of decimal digits at `pos`.
std::optional<int> digitsAt(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Reads "YYYY-MM-DD?HH:MM:SS" with `sep` between date and time; returns the UTC seconds of that
// wall time and the position after it.
std::optional<std::pair<std::chrono::sys_seconds, std::size_t>> parseWallTime(std::string_view s,
                                                                              char sep) {
  using namespace std::chrono;
  auto y = digitsAt(s, 0, 4);
  auto mo = digitsAt(s, 5, 2);
  auto d = digitsAt(s, 8, 2);
  auto h = digitsAt(s, 11, 2);
  auto mi = digitsAt(s, 14, 2);
  auto se = digitsAt(s, 17, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[10] != sep || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)},
                           day{static_cast<unsigned>(*d)}};
  if (!ymd.ok() || *h > 23 || *mi > 59 || *se > 59) return std::nullopt;
  return std::pair{sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*se}, std::size_t{19}};
}

// RFC 3339: a wall time with "T", an optional fraction of a second, and "Z" or a numeric offset.
std::optional<domain::Time> parseRFC3339(std::string_view s) {
  auto wall = parseWallTime(s, 'T');
  if (!wall) return std::nullopt;
  auto [secs, pos] = *wall;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[pos] == 'Z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    auto oh = digitsAt(s, pos + 1, 2);
    auto om = digitsAt(s, pos + 4, 2);
    if (!oh || !om || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return domain::Time::FromUnix(secs.time_since_epoch().count() - offset, nanos);
}

// The form the database's own clock functions write, taken as UTC.
std::optional<domain::Time> parseSQLiteTime(std::string_view s) {
  auto wall = parseWallTime(s, ' ');
  if (!wall || wall->second != s.size()) return std::nullopt;
  return domain::Time::FromUnix(wall->first.time_since_epoch().count());
}

// ---- rows ----

// The length of the longest prefix of `s`, at most `max` bytes, that does not end inside a
// UTF-8 sequence (bytes that are not UTF-8 count as whole characters).
std::size_t utf8Cut(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s.size();
  std::size_t cut = max;
  // Step back over continuation bytes to the lead byte of the sequence that straddles the cut.
  std::size_t lead = cut;
  while (lead > 0 && cut - lead < 3 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) {
    --lead;
  }
  if (lead != cut && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0xC0) cut = lead;
  return cut;
}

// One row to a Clip. The type is taken as stored; a time text in neither known form fails.
base::Result<domain::Clip> scanClip(const Row& row) {
  domain::Clip c;
  c.ID = row.Int64(0);
  c.Type = domain::ClipType(row.TextView(1));
  c.Content = row.Text(2);
  c.ImagePath = row.Text(3);
  c.Hash = row.Text(4);
  c.IsFavorite = row.Int64(5) == 1;
  const std::string_view created = row.TextView(6);
  if (auto t = parseRFC3339(created)) {
    c.CreatedAt = *t;
  } else if (auto t2 = parseSQLiteTime(created)) {
    c.CreatedAt = *t2;
  } else {
    return base::Error(
        fmt::format("parse created_at {}: not a time of the form \"YYYY-MM-DD HH:MM:SS\"",
                    base::Quote(created)));
  }
  return c;
}

// Runs a query of full clip rows. Errors: "scan clip: %w" for a row that cannot be read,
// "iterate rows: %w" for a failure after rows were returned, "query: %w" for the query itself.
base::Result<std::vector<domain::Clip>> scanClips(database::Database& db, const base::Context& ctx,
                                                  std::string_view sql, database::Args args) {
  std::vector<domain::Clip> clips;
  bool scanFailed = false;
  base::Status st = db.Query(ctx, sql, args, [&](const Row& row) -> base::Status {
    auto clip = scanClip(row);
    if (!clip) {
      scanFailed = true;
      return clip.error().Wrap("scan clip");
    }
    clips.push_back(std::move(*clip));
    return base::Ok();
  });
  if (!st) {
    if (scanFailed) return st.error();
    if (st.error().Is(database::ErrIteration)) return st.error().Wrap("iterate rows");
    return st.error().Wrap("query");
  }
  return clips;
}

// As scanClips, for a query whose content column is empty: each text is then read only as far as
// `bound` bytes (cut back to a whole character) through blob I/O, so that a clip of many
// megabytes costs no more than its first pages. The query and the reads share one transaction,
// so they see the same rows.
base::Result<std::vector<ClipHead>> scanHeads(database::Database& db, const base::Context& ctx,
                                              std::string_view sql, database::Args args,
                                              std::size_t bound) {
  std::vector<ClipHead> heads;
  bool scanFailed = false;
  bool queryDone = false;
  base::Status st = db.Transaction(ctx, [&](database::Conn& conn) -> base::Status {
    VX_TRY(conn.Query(sql, args, [&](const Row& row) -> base::Status {
      auto clip = scanClip(row);
      if (!clip) {
        scanFailed = true;
        return clip.error().Wrap("scan clip");
      }
      heads.push_back(ClipHead{std::move(*clip), true});
      return base::Ok();
    }));
    queryDone = true;
    std::vector<std::int64_t> ids;
    ids.reserve(heads.size());
    for (const ClipHead& h : heads) ids.push_back(h.Clip.ID);
    std::size_t i = 0;
    // One byte past the bound tells whether the character at the cut goes on.
    return conn.ReadPrefixes("clips", "content", ids, bound + 1,
                             [&](std::int64_t, std::string_view prefix, std::size_t size) {
                               ClipHead& h = heads[i++];
                               h.Clip.Content.assign(prefix.substr(0, utf8Cut(prefix, bound)));
                               h.Complete = size <= bound;
                               return base::Ok();
                             });
  });
  if (!st) {
    if (scanFailed) return st.error();
    if (queryDone) return st.error().Wrap("read heads");
    if (st.error().Is(database::ErrIteration)) return st.error().Wrap("iterate rows");
    return st.error().Wrap("query");
  }
  // A search reads each found row, and reaching the columns stored after a big text (hash, image
  // path) walks its overflow pages, which fill the page cache: the database gives them back after
  // the coming quiet spell, as after every use (base/memory.h).
  return heads;
}

// The listing's columns without the text, which scanHeads reads as far as it needs. All of them
// are in idx_clips_order, so listing in that order reads no row (a row stores them after the
// text, behind every overflow page of a big one).
constexpr std::string_view kSelectHeadColumns =
    "SELECT id, type, '', image_path, hash, is_favorite, created_at FROM clips";

// ---- search text ----

}  // namespace

std::string buildFTSQuery(std::string_view query) {
  std::string expr;
  expr.reserve(query.size() + 4);
  expr += '"';
  for (char c : query) {
    if (c == '"') {
      expr += "\"\"";
    } else if (c == '\0') {
      // FTS5 reads its expression as a C string, so a NUL would cut it short. To the tokenizer
      // NUL separates words like any other non-letter, so a space means the same.
      expr += ' ';
    } else {
      expr += c;
    }
  }
  expr += "\"*";
  return expr;
}

Repository::Repository(database::Database& db, std::shared_ptr<base::Logger> log)
    : db_(db), log_(std::move(log)), partitionSize_(database::kPartitionPositions) {}

base::Result<std::int64_t> Repository::Insert(const base::Context& ctx, const domain::Clip& clip) {
  if (auto st = clip.Validate(); !st) return st.error().Wrap("history: insert: validation");

  const std::string created = formatCreatedAt(clip.CreatedAt);
  static const std::string insert = fmt::format(
      "INSERT INTO clips (type, content, image_path, hash, is_favorite, created_at, seq, pos) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, {}, {}) ON CONFLICT(hash) DO NOTHING",
      nextSeq("?5", "?6"), kNextPos);
  auto r = db_.Exec(ctx, insert,
                    {clip.Type.String(), clip.Content, clip.ImagePath, clip.Hash,
                     clip.IsFavorite ? 1 : 0, created});
  if (!r) return r.error().Wrap("history: insert: exec");

  if (r->rowsAffected == 1) {
    log_->Debug("clip inserted",
                {{"id", r->lastInsertId}, {"type", clip.Type.String()}, {"hash", clip.Hash}});
    openPartitionWhenFull(ctx);
    return r->lastInsertId;
  }

  // The hash is stored already: copying it again brings that row to the top. Only its time
  // and place within that second change; id, pin, content and image path stay.
  static const std::string recopy = touchSQL("clips.hash = ?2 RETURNING clips.id");
  std::int64_t id = 0;
  base::Status st = db_.QueryRow(ctx, recopy, {created, clip.Hash}, [&](const Row& row) {
    id = row.Int64(0);
    return base::Ok();
  });
  if (!st) {
    return st.error()
        .Wrap(fmt::format("id by hash {}", base::Quote(clip.Hash)))
        .Wrap("history: insert: lookup existing");
  }
  log_->Debug("clip already exists", {{"hash", clip.Hash}, {"id", id}});
  openPartitionWhenFull(ctx);
  return id;
}

base::Status Repository::Touch(const base::Context& ctx, std::int64_t id, const domain::Time& at) {
  static const std::string sql = touchSQL("clips.id = ?2");
  auto r = db_.Exec(ctx, sql, {formatCreatedAt(at), id});
  if (!r) return r.error().Wrap(fmt::format("history: touch id={}", id));
  if (r->rowsAffected == 0) return base::Error(fmt::format("history: touch id={}: not found", id));
  log_->Debug("clip moved to the top", {{"id", id}});
  openPartitionWhenFull(ctx);
  return base::Ok();
}

base::Status Repository::UpdateImagePath(const base::Context& ctx, std::int64_t id,
                                         std::string_view path) {
  auto r = db_.Exec(ctx, "UPDATE clips SET image_path = ? WHERE id = ?", {path, id});
  if (!r) return r.error().Wrap(fmt::format("history: update image_path id={}", id));
  if (r->rowsAffected == 0) {
    return base::Error(fmt::format("history: update image_path id={}: not found", id));
  }
  log_->Debug("clip image_path updated", {{"id", id}, {"image_path", path}});
  return base::Ok();
}

base::Result<bool> Repository::ToggleFavorite(const base::Context& ctx, std::int64_t id) {
  auto r = db_.Exec(
      ctx, "UPDATE clips SET is_favorite = CASE is_favorite WHEN 0 THEN 1 ELSE 0 END WHERE id = ?",
      {id});
  if (!r) return r.error().Wrap(fmt::format("history: toggle favorite id={}", id));
  if (r->rowsAffected == 0) {
    return base::Error(fmt::format("history: toggle favorite: id={} not found", id));
  }
  bool pinned = false;
  base::Status st =
      db_.QueryRow(ctx, "SELECT is_favorite FROM clips WHERE id = ?", {id}, [&](const Row& row) {
        pinned = row.Int64(0) == 1;
        return base::Ok();
      });
  if (!st) return st.error().Wrap("history: toggle favorite: read back");
  return pinned;
}

base::Result<std::string> Repository::Delete(const base::Context& ctx, std::int64_t id) {
  std::string imagePath;
  base::Status st =
      db_.QueryRow(ctx, "SELECT image_path FROM clips WHERE id = ?", {id}, [&](const Row& row) {
        imagePath = row.Text(0);
        return base::Ok();
      });
  if (!st) {
    if (st.error().Is(database::ErrNoRows)) return std::string();
    return st.error().Wrap(fmt::format("history: delete: read image_path id={}", id));
  }
  if (auto r = db_.Exec(ctx, "DELETE FROM clips WHERE id = ?", {id}); !r) {
    return r.error().Wrap(fmt::format("history: delete: exec id={}", id));
  }
  log_->Debug("clip deleted", {{"id", id}, {"image_path", imagePath}});
  return imagePath;
}

base::Result<std::int64_t> Repository::EnforceMaxHistory(const base::Context& ctx,
                                                         std::int64_t max) {
  auto count = readCount(ctx);
  if (!count) return count.error().Wrap("history: enforce max: count");
  if (max >= *count) return 0;

  // Times are stored in whole seconds, so copies made within one second tie: among them the
  // one inserted or touched first goes first (the history's order, read backwards).
  auto r = db_.Exec(ctx,
                    "DELETE FROM clips WHERE id IN ( SELECT id FROM clips WHERE is_favorite = 0 "
                    "ORDER BY created_at ASC, seq ASC, id ASC LIMIT ? )",
                    {*count - max});
  if (!r) return r.error().Wrap("history: enforce max: delete");
  if (r->rowsAffected > 0) {
    log_->Info("history pruned", {{"deleted", r->rowsAffected}, {"max", max}});
  }
  return r->rowsAffected;
}

base::Result<std::int64_t> Repository::DeleteOlderThan(const base::Context& ctx,
                                                       const domain::Time& cutoff) {
  // julianday reads both forms a row's time may take: RFC 3339 ("...T...Z") and SQLite's own
  // ("YYYY-MM-DD HH:MM:SS"); a time it cannot read gives NULL, and that row stays.
  auto r = db_.Exec(
      ctx, "DELETE FROM clips WHERE is_favorite = 0 AND julianday(created_at) < julianday(?)",
      {formatCreatedAt(cutoff)});
  if (!r) return r.error().Wrap("history: delete older");
  log_->Debug("old clips deleted",
              {{"deleted", r->rowsAffected}, {"before", formatCreatedAt(cutoff)}});
  return r->rowsAffected;
}

base::Status Repository::PurgeDeleted(const base::Context& ctx,
                                      const std::function<void()>& betweenPieces) {
  const auto started = base::Clock::now();
  // A deleted clip's entries stay in its partition of the full-text index (the delete only marks
  // the partition dirty) until the partition is rewritten from the clips it still holds, or
  // dropped with all its pages once it holds none. Each partition is a transaction of its own,
  // so copies made meanwhile are stored between them; the cost is that of the partitions that
  // held deleted clips, whatever the size of the history.
  std::vector<database::Partition> dirty;
  std::int64_t oldest = -1;
  base::Status listed = db_.Transaction(ctx, [&](database::Conn& conn) -> base::Status {
    const std::vector<database::Partition> parts = VX_TRY(database::ListPartitions(conn));
    if (!parts.empty()) oldest = parts.front().part;
    for (const database::Partition& p : parts) {
      if (p.dirty) dirty.push_back(p);
    }
    return base::Ok();
  });
  if (!listed) return listed.error().Wrap("history: purge deleted: list partitions");
  std::int64_t rewritten = 0;
  std::int64_t dropped = 0;
  for (std::size_t i = 0; i < dirty.size(); ++i) {
    const std::int64_t part = dirty[i].part;
    base::Status st = db_.Transaction(ctx, [&](database::Conn& conn) -> base::Status {
      // Read again: the partition may have changed (or been purged by another process) since.
      for (const database::Partition& p : VX_TRY(database::ListPartitions(conn))) {
        if (p.part != part || !p.dirty) continue;
        // Pruning takes the oldest clips one by one: the oldest partition is split into small
        // ones once, and from then on each prune rewrites a small one.
        const std::int64_t split = p.part == oldest ? kPrunedPartitionRows : 0;
        if (VX_TRY(database::RewritePartition(conn, p, split))) {
          ++dropped;
        } else {
          ++rewritten;
        }
      }
      return base::Ok();
    });
    if (!st) {
      return st.error().Wrap(fmt::format("history: purge deleted: rewrite partition {}", part));
    }
    if (betweenPieces && i + 1 < dirty.size()) betweenPieces();
  }
  base::Status pinned = db_.Transaction(ctx, [&](database::Conn& conn) -> base::Status {
    if (VX_TRY(database::RewritePinnedIndexWhenDirty(conn))) ++rewritten;
    return base::Ok();
  });
  if (!pinned) return pinned.error().Wrap("history: purge deleted: rewrite pinned index");
  std::int64_t busy = 0;
  base::Status cp = db_.QueryRow(ctx, "PRAGMA wal_checkpoint(TRUNCATE)", {}, [&](const Row& row) {
    busy = row.Int64(0);
    return base::Ok();
  });
  if (!cp) return cp.error().Wrap("history: purge deleted: checkpoint");
  // The rewrite went through the page cache, whose pages nobody needs again soon: the database
  // gives them back after the coming quiet spell (base/memory.h).
  log_->Debug("deleted clips purged", {{"elapsed", base::Clock::now() - started},
                                       {"rewritten", rewritten},
                                       {"dropped", dropped},
                                       {"checkpoint_busy", busy != 0}});
  return base::Ok();
}

base::Result<domain::Clip> Repository::GetByID(const base::Context& ctx, std::int64_t id) {
  static const std::string sql = fmt::format("{} WHERE id = ?", kSelectColumns);
  domain::Clip clip;
  base::Status st = db_.QueryRow(ctx, sql, {id}, [&](const Row& row) -> base::Status {
    clip = VX_TRY(scanClip(row));
    return base::Ok();
  });
  if (!st) {
    if (st.error().Is(database::ErrNoRows)) {
      return st.error().Wrap(fmt::format("history: get by id={}", id));
    }
    return st.error().Wrap(fmt::format("history: get by id={}: scan", id));
  }
  return clip;
}

base::Result<std::vector<domain::Clip>> Repository::Recent(const base::Context& ctx,
                                                           std::int64_t limit) {
  static const std::string sql = fmt::format("{} ORDER BY {} LIMIT ?", kSelectColumns, kClipOrder);
  auto clips = scanClips(db_, ctx, sql, {limit});
  if (!clips) return clips.error().Wrap("history: recent");
  return clips;
}

base::Result<std::vector<domain::Clip>> Repository::Search(const base::Context& ctx,
                                                           std::string_view query,
                                                           std::int64_t limit) {
  const std::string_view trimmed = base::TrimSpace(query);
  if (trimmed.empty()) return Recent(ctx, limit);

  const auto wrap = [&](base::Error err) {
    return err.Wrap(fmt::format("history: search {}", base::Quote(trimmed)));
  };
  auto ids = searchIDs(ctx, buildFTSQuery(trimmed), limit);
  if (!ids) return wrap(ids.error().Wrap("query"));
  auto clips =
      scanClips(db_, ctx,
                "SELECT c.id, c.type, c.content, c.image_path, c.hash, c.is_favorite, c.created_at "
                "FROM json_each(?) AS j JOIN clips AS c ON c.id = j.value ORDER BY j.key",
                {*ids});
  if (!clips) return wrap(clips.error());
  return clips;
}

base::Result<std::vector<ClipHead>> Repository::RecentHeads(const base::Context& ctx,
                                                            std::int64_t limit,
                                                            std::size_t maxBytes) {
  static const std::string sql =
      fmt::format("{} ORDER BY {} LIMIT ?", kSelectHeadColumns, kClipOrder);
  auto heads = scanHeads(db_, ctx, sql, {limit}, maxBytes);
  if (!heads) return heads.error().Wrap("history: recent");
  return heads;
}

base::Result<std::vector<ClipHead>> Repository::SearchHeads(const base::Context& ctx,
                                                            std::string_view query,
                                                            std::int64_t limit,
                                                            std::size_t maxBytes) {
  const std::string_view trimmed = base::TrimSpace(query);
  if (trimmed.empty()) return RecentHeads(ctx, limit, maxBytes);

  const auto wrap = [&](base::Error err) {
    return err.Wrap(fmt::format("history: search {}", base::Quote(trimmed)));
  };
  auto ids = searchIDs(ctx, buildFTSQuery(trimmed), limit);
  if (!ids) return wrap(ids.error().Wrap("query"));
  auto heads =
      scanHeads(db_, ctx,
                "SELECT c.id, c.type, '', c.image_path, c.hash, c.is_favorite, c.created_at "
                "FROM json_each(?) AS j JOIN clips AS c ON c.id = j.value ORDER BY j.key",
                {*ids}, maxBytes);
  if (!heads) return wrap(heads.error());
  return heads;
}

base::Result<std::string> Repository::searchIDs(const base::Context& ctx, const std::string& expr,
                                                std::int64_t limit) {
  // The partitions are read newest first, each in the order of its positions, newest first,
  // which is the history's order; the reading stops once `limit` clips are found, so a common
  // word costs the newest few partitions, not every match in the history. Pinned clips come
  // first: they are few, so every partition that holds one is asked about them alone.
  struct Found {
    std::int64_t id;
    bool pinned;
    std::string createdAt;
    std::int64_t seq;
  };
  std::vector<Found> found;
  const auto collect = [&](const Row& row) {
    found.push_back(Found{row.Int64(0), row.Int64(1) != 0, row.Text(2), row.Int64(3)});
    return base::Ok();
  };
  base::Status st = db_.Transaction(ctx, [&](database::Conn& conn) -> base::Status {
    found.clear();
    if (limit == 0) return base::Ok();
    std::vector<database::Partition> parts = VX_TRY(database::ListPartitions(conn));
    std::reverse(parts.begin(), parts.end());
    VX_TRY(
        conn.Query("SELECT c.id, c.is_favorite, c.created_at, c.seq FROM clips_fts_pinned "
                   "JOIN clips AS c ON c.pos = clips_fts_pinned.rowid WHERE clips_fts_pinned "
                   "MATCH ?1 AND c.is_favorite = 1 ORDER BY clips_fts_pinned.rowid DESC LIMIT ?2",
                   {expr, limit}, collect));
    for (const database::Partition& p : parts) {
      const auto have = static_cast<std::int64_t>(found.size());
      if (limit > 0 && have >= limit) break;
      const std::string table = database::PartitionTable(p.part);
      VX_TRY(
          conn.QueryOnce(fmt::format("SELECT c.id, c.is_favorite, c.created_at, c.seq FROM {0} "
                                     "JOIN clips AS c ON c.pos = {0}.rowid WHERE {0} MATCH ?1 AND "
                                     "c.is_favorite = 0 ORDER BY {0}.rowid DESC LIMIT ?2",
                                     table),
                         {expr, limit < 0 ? std::int64_t{-1} : limit - have}, collect));
    }
    return base::Ok();
  });
  if (!st) return st.error();
  // Positions follow the history's order for every clip this program stores; a row written
  // otherwise (a time set by hand) is put where the list shows it among those found.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.pinned != b.pinned) return a.pinned;
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    if (a.seq != b.seq) return a.seq > b.seq;
    return a.id > b.id;
  });
  if (limit >= 0 && static_cast<std::int64_t>(found.size()) > limit) found.resize(limit);
  std::string list = "[";
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (i > 0) list += ',';
    list += std::to_string(found[i].id);
  }
  list += ']';
  return list;
}

void Repository::openPartitionWhenFull(const base::Context& ctx) {
  // Looked at after every clip that took a position; a new partition opens every
  // partitionSize_ positions. A failure leaves the newest partition growing until a later clip
  // opens the next: nothing is lost.
  std::int64_t used = 0;
  base::Status st =
      db_.QueryRow(ctx,
                   "SELECT s.last - p.first_pos + 1 FROM clips_pos AS s, (SELECT first_pos FROM "
                   "clips_fts_parts ORDER BY first_pos DESC LIMIT 1) AS p WHERE s.id = 1",
                   {}, [&](const Row& row) {
                     used = row.Int64(0);
                     return base::Ok();
                   });
  if (!st || used < partitionSize_) return;
  bool opened = false;
  st = db_.Transaction(ctx, [&](database::Conn& conn) -> base::Status {
    opened = VX_TRY(database::OpenPartitionWhenFull(conn, partitionSize_));
    return base::Ok();
  });
  if (!st) {
    log_->Debug("full-text partition not opened", {{"error", st.error()}});
  } else if (opened) {
    log_->Debug("full-text partition opened", {{"positions", used}});
  }
}

base::Result<std::int64_t> Repository::Count(const base::Context& ctx) {
  auto count = readCount(ctx);
  if (!count) return count.error().Wrap("history: count");
  return count;
}

base::Result<std::int64_t> Repository::readCount(const base::Context& ctx) {
  // The triggers on clips keep this row equal to COUNT(*), which would walk a whole index.
  std::int64_t count = 0;
  base::Status st =
      db_.QueryRow(ctx, "SELECT n FROM clips_count WHERE id = 1", {}, [&](const Row& row) {
        count = row.Int64(0);
        return base::Ok();
      });
  if (!st) return st.error();
  return count;
}

base::Result<std::int64_t> Repository::CountPinned(const base::Context& ctx) {
  std::int64_t count = 0;
  base::Status st = db_.QueryRow(ctx, "SELECT COUNT(*) FROM clips WHERE is_favorite = 1", {},
                                 [&](const Row& row) {
                                   count = row.Int64(0);
                                   return base::Ok();
                                 });
  if (!st) return st.error().Wrap("history: count pinned");
  return count;
}

base::Status Repository::SetPinned(const base::Context& ctx, std::int64_t id, bool pinned) {
  const auto wrap = [id](base::Error err) {
    return err.Wrap(fmt::format("history: set pinned id={}", id));
  };
  auto r = db_.Exec(ctx, "UPDATE clips SET is_favorite = ? WHERE id = ?", {pinned ? 1 : 0, id});
  if (!r) return wrap(r.error());
  if (r->rowsAffected == 0) return wrap(base::Error(ErrNotFound));
  log_->Debug("clip pin set", {{"id", id}, {"pinned", pinned}});
  return base::Ok();
}

base::Result<std::vector<std::int64_t>> Repository::ExistingIDs(const base::Context& ctx,
                                                                std::span<const std::int64_t> ids) {
  std::vector<std::int64_t> found;
  if (ids.empty()) return found;
  // The ids travel as one bound JSON array, so the statement text stays constant.
  std::string list = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) list += ',';
    list += std::to_string(ids[i]);
  }
  list += ']';
  base::Status st = db_.Query(
      ctx, "SELECT id FROM clips WHERE id IN (SELECT value FROM json_each(?)) ORDER BY id", {list},
      [&](const Row& row) {
        found.push_back(row.Int64(0));
        return base::Ok();
      });
  if (!st) return st.error().Wrap("history: existing ids");
  return found;
}

base::Result<ClipCounts> Repository::CountNewest(const base::Context& ctx, std::int64_t limit) {
  // The newest rows in the order every listing uses, so the counts match what the popup shows.
  static const std::string query = fmt::format(
      "SELECT COALESCE(SUM(type = 'text'), 0), COALESCE(SUM(type = 'image'), 0), "
      "COALESCE(SUM(is_favorite = 1), 0) FROM (SELECT type, is_favorite FROM clips "
      "ORDER BY {} LIMIT ?)",
      kClipOrder);
  ClipCounts counts;
  base::Status st = db_.QueryRow(ctx, query, {limit}, [&](const Row& row) {
    counts.text = row.Int64(0);
    counts.image = row.Int64(1);
    counts.pinned = row.Int64(2);
    return base::Ok();
  });
  if (!st) return st.error().Wrap("history: stats");
  return counts;
}

}  // namespace vellumix::history
