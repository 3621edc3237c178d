#include "database/migrations.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/time_text.h"
#include "database/fts_partitions.h"
#include "database/migrator.h"

namespace vellumix::database {

namespace {

constexpr MigrationBatches kBuildPartitions{PartitionsToBuild, BuildNextPartition};

constexpr Migration kMigrations[] = {
    {1, "create clips table",
     R"sql(
CREATE TABLE clips (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    type        TEXT    NOT NULL CHECK(type IN ('text','image')),
    content     TEXT    NOT NULL DEFAULT '',
    image_path  TEXT    NOT NULL DEFAULT '',
    hash        TEXT    NOT NULL UNIQUE,
    is_favorite INTEGER NOT NULL DEFAULT 0 CHECK(is_favorite IN (0,1)),
    created_at  TEXT    NOT NULL
) STRICT;
CREATE INDEX idx_clips_hash ON clips(hash);
CREATE INDEX idx_clips_created_at ON clips(created_at DESC);
CREATE INDEX idx_clips_favorite ON clips(is_favorite) WHERE is_favorite = 1;
)sql"},
    {2, "create FTS5 virtual table and sync triggers",
     R"sql(
CREATE VIRTUAL TABLE clips_fts USING fts5(
    content,
    content = 'clips',
    content_rowid = 'id',
    tokenize = 'unicode61'
);
CREATE TRIGGER clips_ai AFTER INSERT ON clips BEGIN
    INSERT INTO clips_fts(rowid, content) VALUES (new.id, new.content);
END;
CREATE TRIGGER clips_ad AFTER DELETE ON clips BEGIN
    INSERT INTO clips_fts(clips_fts, rowid, content) VALUES ('delete', old.id, old.content);
END;
CREATE TRIGGER clips_au AFTER UPDATE ON clips BEGIN
    INSERT INTO clips_fts(clips_fts, rowid, content) VALUES ('delete', old.id, old.content);
    INSERT INTO clips_fts(rowid, content) VALUES (new.id, new.content);
END;
)sql"},
    {3, "create settings table with defaults",
     R"sql(
CREATE TABLE settings (
    key        TEXT PRIMARY KEY,
    value      TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT ''
) STRICT;
INSERT OR IGNORE INTO settings (key, value, updated_at) VALUES
    ('hotkey',           'ctrl+shift+v', datetime('now')),
    ('max_history',      '5000',         datetime('now')),
    ('theme',            'dark',         datetime('now')),
    ('start_on_boot',    'false',        datetime('now')),
    ('database_path',    '',             datetime('now')),
    ('poll_interval_ms', '500',          datetime('now'));
)sql"},
    // The history is read pinned-first and newest next; without an index in that order every
    // listing sorts the whole table. It also serves pruning (unpinned, oldest first).
    {4, "create index for pinned-first history order",
     R"sql(
CREATE INDEX idx_clips_favorite_created_at ON clips(is_favorite DESC, created_at DESC);
)sql"},
    // Without prefix indexes FTS5 answers a phrase whose last word is short by scanning every
    // term that starts with it; with them it reads one list. The index covers the first
    // kIndexedPrefixChars characters of each text (through the view), so one huge clip costs a
    // bounded index; the row keeps its whole text. Only a change of the content re-indexes a row,
    // so a pin or a new time leaves the index alone. The order index gains the id, which breaks
    // ties within one second newest first without a sort.
    {5, "rebuild full-text index with prefixes",
     R"sql(
DROP TRIGGER clips_ai;
DROP TRIGGER clips_ad;
DROP TRIGGER clips_au;
DROP TABLE clips_fts;
-- substr() stops at a NUL byte, so a text within the limit is indexed whole, NULs and all.
CREATE VIEW clips_fts_source AS
    SELECT id, CASE WHEN length(CAST(content AS BLOB)) <= 1048576 THEN content ELSE substr(content, 1, 1048576) END AS content FROM clips;
CREATE VIRTUAL TABLE clips_fts USING fts5(
    content,
    content = 'clips_fts_source',
    content_rowid = 'id',
    tokenize = 'unicode61',
    prefix = '1 2 3'
);
CREATE TRIGGER clips_ai AFTER INSERT ON clips BEGIN
    INSERT INTO clips_fts(rowid, content) VALUES (new.id, CASE WHEN length(CAST(new.content AS BLOB)) <= 1048576 THEN new.content ELSE substr(new.content, 1, 1048576) END);
END;
CREATE TRIGGER clips_ad AFTER DELETE ON clips BEGIN
    INSERT INTO clips_fts(clips_fts, rowid, content)
        VALUES ('delete', old.id, CASE WHEN length(CAST(old.content AS BLOB)) <= 1048576 THEN old.content ELSE substr(old.content, 1, 1048576) END);
END;
CREATE TRIGGER clips_au AFTER UPDATE OF content ON clips BEGIN
    INSERT INTO clips_fts(clips_fts, rowid, content)
        VALUES ('delete', old.id, CASE WHEN length(CAST(old.content AS BLOB)) <= 1048576 THEN old.content ELSE substr(old.content, 1, 1048576) END);
    INSERT INTO clips_fts(rowid, content) VALUES (new.id, CASE WHEN length(CAST(new.content AS BLOB)) <= 1048576 THEN new.content ELSE substr(new.content, 1, 1048576) END);
END;
INSERT INTO clips_fts(clips_fts) VALUES ('rebuild');
DROP INDEX idx_clips_favorite_created_at;
CREATE INDEX idx_clips_order ON clips(is_favorite DESC, created_at DESC, id DESC);
)sql",
     // Re-indexing takes seconds per hundred thousand clips.
     "SELECT COUNT(*) > 100000 FROM clips"},
    // Times are kept to the second, so a clip copied again (or put back on the clipboard) in the
    // same second as a newer copy ties with it, and the id, which never changes, would keep it
    // below. `seq` orders the rows of one second by their last insert or touch: each takes one
    // more than the highest of its second. Rows from before keep 0 and their order by id.
    {6, "order copies within one second",
     R"sql(
ALTER TABLE clips ADD COLUMN seq INTEGER NOT NULL DEFAULT 0;
DROP INDEX idx_clips_order;
CREATE INDEX idx_clips_order ON clips(is_favorite DESC, created_at DESC, seq DESC, id DESC);
)sql",
     // Rebuilding the order index takes seconds per million clips.
     "SELECT COUNT(*) > 500000 FROM clips"},
    // The history's listing reads the type, image path and hash of the newest clips, which the
    // row stores after the text: reaching them walked every overflow page of a big text (40 MB:
    // ten thousand pages at each popup load). The order index now holds them, so the listing
    // reads the index alone. The second index on hash goes: the unique constraint's own index
    // serves every lookup by hash, and without that copy the file grows by about 50 bytes per
    // clip instead of 130, and an insert has one index fewer to update.
    {7, "cover the history listing with the order index",
     R"sql(
DROP INDEX idx_clips_order;
CREATE INDEX idx_clips_order ON clips(is_favorite DESC, created_at DESC, seq DESC, id DESC, type, image_path, hash);
DROP INDEX idx_clips_hash;
)sql",
     "SELECT COUNT(*) > 500000 FROM clips"},
    // The history's size is read after every stored clip (pruning, the tray's count), and
    // COUNT(*) walks a whole index: 60 ms of CPU per clip at a million. Triggers keep the number
    // in a row of its own, so every writer, this program's or another's, keeps it exact.
    {8, "keep the number of clips",
     R"sql(
CREATE TABLE clips_count (
    id INTEGER PRIMARY KEY CHECK(id = 1),
    n  INTEGER NOT NULL
) STRICT;
INSERT INTO clips_count (id, n) SELECT 1, COUNT(*) FROM clips;
CREATE TRIGGER clips_count_ai AFTER INSERT ON clips BEGIN
    UPDATE clips_count SET n = n + 1 WHERE id = 1;
END;
CREATE TRIGGER clips_count_ad AFTER DELETE ON clips BEGIN
    UPDATE clips_count SET n = n - 1 WHERE id = 1;
END;
)sql"},
    // Wiping a deleted text from one full-text index meant rewriting all of it, at a cost that
    // grew with the history (a second of CPU per purge at 100,000 clips), and a search ranked
    // every match before the first was shown. The index is now in partitions by position (see
    // fts_partitions.h): a purge rewrites only the partitions that held deleted clips, and a
    // search reads them newest first and stops at its limit. Positions are given in the
    // history's order; the partitions are built after this transaction, one per transaction.
    {9, "partition the full-text index by generation",
     R"sql(
DROP TRIGGER clips_ai;
DROP TRIGGER clips_ad;
DROP TRIGGER clips_au;
DROP TABLE clips_fts;
DROP VIEW clips_fts_source;
ALTER TABLE clips ADD COLUMN pos INTEGER;
UPDATE clips SET pos = o.n
    FROM (SELECT id, row_number() OVER (ORDER BY created_at, seq, id) AS n FROM clips) AS o
    WHERE clips.id = o.id;
CREATE UNIQUE INDEX idx_clips_pos ON clips(pos);
CREATE TABLE clips_pos (
    id   INTEGER PRIMARY KEY CHECK(id = 1),
    last INTEGER NOT NULL
) STRICT;
INSERT INTO clips_pos (id, last) SELECT 1, coalesce(max(pos), 0) FROM clips;
CREATE TABLE clips_fts_parts (
    part      INTEGER PRIMARY KEY,
    first_pos INTEGER NOT NULL UNIQUE,
    dirty     INTEGER NOT NULL DEFAULT 0 CHECK(dirty IN (0,1))
) STRICT;
-- The program gives each new or touched row the next position itself (one write of the row); a
-- row written without one, by any other writer, takes the next one here.
CREATE TRIGGER clips_pos_next_ai AFTER INSERT ON clips WHEN new.pos IS NOT NULL BEGIN
    UPDATE clips_pos SET last = new.pos WHERE id = 1 AND last < new.pos;
END;
CREATE TRIGGER clips_pos_next_au AFTER UPDATE OF pos ON clips WHEN new.pos IS NOT NULL BEGIN
    UPDATE clips_pos SET last = new.pos WHERE id = 1 AND last < new.pos;
END;
CREATE TRIGGER clips_pos_ai AFTER INSERT ON clips WHEN new.pos IS NULL BEGIN
    UPDATE clips_pos SET last = last + 1 WHERE id = 1;
    UPDATE clips SET pos = (SELECT last FROM clips_pos WHERE id = 1) WHERE id = new.id;
END;
CREATE TRIGGER clips_pos_au AFTER UPDATE OF pos ON clips WHEN new.pos IS NULL BEGIN
    UPDATE clips_pos SET last = last + 1 WHERE id = 1;
    UPDATE clips SET pos = (SELECT last FROM clips_pos WHERE id = 1) WHERE id = new.id;
END;
CREATE TRIGGER clips_fts_ad AFTER DELETE ON clips BEGIN
    UPDATE clips_fts_parts SET dirty = 1 WHERE part =
        (SELECT part FROM clips_fts_parts WHERE first_pos <= old.pos ORDER BY first_pos DESC LIMIT 1);
END;
-- Pinned clips are also indexed on their own (a few among many), so that a search finds them
-- all without asking every partition; an unpinned or deleted one marks that index dirty.
CREATE VIRTUAL TABLE clips_fts_pinned USING fts5(
    content, content = '', columnsize = 0, tokenize = 'unicode61', prefix = '1 2 3'
);
CREATE TABLE clips_fts_pinned_state (
    id    INTEGER PRIMARY KEY CHECK(id = 1),
    dirty INTEGER NOT NULL CHECK(dirty IN (0,1))
) STRICT;
INSERT INTO clips_fts_pinned_state (id, dirty) VALUES (1, 0);
INSERT INTO clips_fts_pinned (rowid, content)
    SELECT pos, CASE WHEN length(CAST(content AS BLOB)) <= 1048576 THEN content ELSE substr(content, 1, 1048576) END
    FROM clips WHERE is_favorite = 1;
CREATE TRIGGER clips_fts_pinned_ai AFTER INSERT ON clips WHEN new.is_favorite = 1 AND new.pos IS NOT NULL BEGIN
    INSERT INTO clips_fts_pinned (rowid, content) VALUES (new.pos, CASE WHEN length(CAST(new.content AS BLOB)) <= 1048576 THEN new.content ELSE substr(new.content, 1, 1048576) END);
END;
CREATE TRIGGER clips_fts_pinned_au AFTER UPDATE OF is_favorite, pos ON clips
    WHEN new.is_favorite = 1 AND new.pos IS NOT NULL AND (old.is_favorite = 0 OR old.pos IS NOT new.pos) BEGIN
    INSERT INTO clips_fts_pinned (rowid, content) VALUES (new.pos, CASE WHEN length(CAST(new.content AS BLOB)) <= 1048576 THEN new.content ELSE substr(new.content, 1, 1048576) END);
END;
CREATE TRIGGER clips_fts_unpinned_au AFTER UPDATE OF is_favorite ON clips WHEN old.is_favorite = 1 AND new.is_favorite = 0 BEGIN
    UPDATE clips_fts_pinned_state SET dirty = 1 WHERE id = 1;
END;
CREATE TRIGGER clips_fts_pinned_ad AFTER DELETE ON clips WHEN old.is_favorite = 1 BEGIN
    UPDATE clips_fts_pinned_state SET dirty = 1 WHERE id = 1;
END;
-- A changed text is indexed anew under a new position; its old entries go with the next purge.
CREATE TRIGGER clips_fts_content_au AFTER UPDATE OF content ON clips BEGIN
    UPDATE clips_fts_parts SET dirty = 1 WHERE part =
        (SELECT part FROM clips_fts_parts WHERE first_pos <= old.pos ORDER BY first_pos DESC LIMIT 1);
    UPDATE clips_fts_pinned_state SET dirty = 1 WHERE id = 1 AND old.is_favorite = 1;
    UPDATE clips SET pos = NULL WHERE id = new.id;
END;
)sql",
     // Numbering and indexing a million clips takes tens of seconds.
     "SELECT COUNT(*) > 100000 FROM clips", &kBuildPartitions},
};

}  // namespace

std::span<const Migration> Migrations() { return kMigrations; }

std::string nowRFC3339() { return base::NowUTC(); }

base::Status Migrator::migrate() {
  VX_TRY_WRAP(bootstrap(), "migrations: bootstrap");
  std::vector<int> applied = VX_TRY_WRAP(appliedVersions(), "migrations: read applied versions");

  for (const Migration& m : migrations_) {
    if (std::binary_search(applied.begin(), applied.end(), m.version)) {
      log_->Debug("migration already applied",
                  {{"version", m.version}, {"description", m.description}});
      continue;
    }
    if (!m.slowWhen.empty() && isSlow(m)) {
      log_->Info("migration may take a while",
                 {{"version", m.version}, {"description", m.description}});
    }
    log_->Info("applying migration", {{"version", m.version}, {"description", m.description}});
    auto applied = apply(m);
    if (!applied) {
      return applied.error().Wrap(
          fmt::format("migrations: apply version {} ({})", m.version, m.description));
    }
    if (*applied) {
      log_->Info("migration applied", {{"version", m.version}, {"description", m.description}});
    } else {
      log_->Info("migration applied by another process",
                 {{"version", m.version}, {"description", m.description}});
    }
  }
  // The batches of a migration run after its transaction; a run cut short (killed, or failed)
  // goes on here at the next start, so they are looked at for every migration that has them.
  for (const Migration& m : migrations_) {
    if (m.batches == nullptr) continue;
    if (auto st = runBatches(m); !st) {
      return st.error().Wrap(
          fmt::format("migrations: finish version {} ({})", m.version, m.description));
    }
  }
  return base::Ok();
}

base::Status Migrator::runBatches(const Migration& m) {
  const auto started = base::Clock::now();
  std::int64_t done = 0;
  for (;;) {
    std::int64_t left = 0;
    base::Status st = db_.WithConn(base::Context::Background(), [&](Conn& conn) -> base::Status {
      // Each batch holds the write lock from its start, so that another instance starting at the
      // same moment waits for it and then finds it done.
      if (auto r = conn.Exec("BEGIN IMMEDIATE"); !r) return r.error().Wrap("begin transaction");
      base::Status st = [&]() -> base::Status {
        left = VX_TRY_WRAP(m.batches->pending(conn), "count batches");
        if (left > 0) {
          if (done == 0) {
            log_->Info("migration continues in batches",
                       {{"version", m.version}, {"description", m.description}, {"batches", left}});
          }
          VX_TRY_WRAP(m.batches->step(conn), "batch");
        }
        VX_TRY_WRAP(conn.Exec("COMMIT"), "commit transaction");
        return base::Ok();
      }();
      if (!st) {
        if (auto rb = conn.Rollback(); !rb && !rb.error().Is(ErrTxDone)) {
          log_->Error("migration rollback failed", {{"version", m.version}, {"error", rb.error()}});
        }
      }
      return st;
    });
    if (!st) return st;
    if (left == 0) break;
    ++done;
  }
  if (done > 0) {
    log_->Info("migration batches done", {{"version", m.version},
                                          {"description", m.description},
                                          {"batches", done},
                                          {"elapsed", base::Clock::now() - started}});
  }
  return base::Ok();
}

bool Migrator::isSlow(const Migration& m) {
  bool slow = false;
  // A failed check only costs the notice; the migration itself reports real faults.
  (void)db_.QueryRow(base::Context::Background(), m.slowWhen, {}, [&](const Row& row) {
    slow = row.Int64(0) != 0;
    return base::Ok();
  });
  return slow;
}

base::Status Migrator::bootstrap() {
  auto r = db_.Exec(base::Context::Background(), kSchemaMigrationsSQL);
  if (!r) return r.error().Wrap("create schema_migrations");
  return base::Ok();
}

base::Result<std::vector<int>> Migrator::appliedVersions() {
  std::vector<int> versions;
  base::Status st = db_.Query(base::Context::Background(),
                              "SELECT version FROM schema_migrations ORDER BY version ASC", {},
                              [&](const Row& row) {
                                versions.push_back(static_cast<int>(row.Int64(0)));
                                return base::Ok();
                              });
  if (!st) {
    if (st.error().Is(ErrIteration)) return st.error().Wrap("iterate schema_migrations");
    return st.error().Wrap("query schema_migrations");
  }
  return versions;
}

base::Result<bool> Migrator::apply(const Migration& m) {
  bool done = false;
  base::Status st = db_.WithConn(base::Context::Background(), [&](Conn& conn) -> base::Status {
    // The write lock is taken at once: another instance (of another display) starting at the same
    // moment waits here for the busy timeout instead of failing half-way, and then finds the
    // migration applied.
    if (auto r = conn.Exec("BEGIN IMMEDIATE"); !r) return r.error().Wrap("begin transaction");

    base::Status st = [&]() -> base::Status {
      bool recorded = false;
      base::Status found = conn.QueryRow("SELECT 1 FROM schema_migrations WHERE version = ?",
                                         {m.version}, [&](const Row&) {
                                           recorded = true;
                                           return base::Ok();
                                         });
      if (!found && !found.error().Is(ErrNoRows))
        return found.error().Wrap("read schema_migrations");
      if (!recorded) {
        VX_TRY_WRAP(conn.ExecScript(m.sql), "exec migration SQL");
        VX_TRY_WRAP(conn.Exec("INSERT INTO schema_migrations (version, description, applied_at) "
                              "VALUES (?, ?, ?)",
                              {m.version, m.description, nowRFC3339()}),
                    "record migration");
      }
      VX_TRY_WRAP(conn.Exec("COMMIT"), "commit transaction");
      done = !recorded;
      return base::Ok();
    }();

    if (!st) {
      if (auto rb = conn.Rollback(); !rb && !rb.error().Is(ErrTxDone)) {
        log_->Error("migration rollback failed", {{"version", m.version}, {"error", rb.error()}});
      }
    }
    return st;
  });
  if (!st) return st.error();
  return done;
}

}  // namespace vellumix::database
