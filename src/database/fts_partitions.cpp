/*
 * Creates, fills, splits and drops the FTS5 tables that index clips by position range, and moves
 * the triggers that feed the newest one. The state lives in the database (these tables, their rows
 * in clips_fts_parts, the triggers and clips_pos), so each function reads what it needs afresh and
 * relies on the caller's transaction to keep them in step. BuildNextPartition makes the first
 * partitions in the steps PartitionsToBuild counts, and its last step creates the indexing
 * triggers. After that OpenPartitionWhenFull adds partitions at the end, and RewritePartition
 * indexes old ranges again from the texts in clips.
 */
#include "database/fts_partitions.h"

#include <limits>

#include <fmt/format.h>

#include "database/migrations.h"

namespace vellumix::database {

namespace {

// The newest partition and the last position given out.
struct Newest {
  std::optional<Partition> partition;
  std::int64_t lastPos = 0;
};

base::Result<Newest> readNewest(Conn& conn) {
  Newest n;
  VX_TRY(conn.QueryRow("SELECT last FROM clips_pos WHERE id = 1", {}, [&](const Row& row) {
    n.lastPos = row.Int64(0);
    return base::Ok();
  }));
  base::Status st = conn.QueryRow(
      "SELECT part, first_pos, dirty FROM clips_fts_parts ORDER BY first_pos DESC LIMIT 1", {},
      [&](const Row& row) {
        n.partition = Partition{row.Int64(0), row.Int64(1), std::nullopt, row.Int64(2) != 0};
        return base::Ok();
      });
  // Having no partition yet is a normal state, before the first build step, and leaves `partition`
  // empty; a missing clips_pos row is an error.
  if (!st && !st.error().Is(ErrNoRows)) return st.error();
  return n;
}

// A number for a new partition: one more than any so far.
base::Result<std::int64_t> nextPart(Conn& conn) {
  std::int64_t part = 1;
  // The maximum is over the partitions listed now, so the number of a dropped one can come back;
  // its table went with its row, so the name is free.
  VX_TRY(conn.QueryRow("SELECT coalesce(max(part), 0) + 1 FROM clips_fts_parts", {},
                       [&](const Row& row) {
                         part = row.Int64(0);
                         return base::Ok();
                       }));
  return part;
}

base::Status createTable(Conn& conn, std::int64_t part, std::int64_t firstPos) {
  // Contentless: the texts stay in clips alone. No column sizes: nothing ranks by them.
  VX_TRY(conn.ExecScript(
      fmt::format("CREATE VIRTUAL TABLE {} USING fts5(content, content = '', columnsize = 0, "
                  "tokenize = 'unicode61', prefix = '1 2 3');",
                  PartitionTable(part))));
  VX_TRY(
      conn.Exec("INSERT INTO clips_fts_parts (part, first_pos) VALUES (?, ?)", {part, firstPos}));
  return base::Ok();
}

// Indexes the clips of positions [from, to) into partition `part`.
base::Status fill(Conn& conn, std::int64_t part, std::int64_t from, std::int64_t to) {
  VX_TRY(conn.ExecOnce(fmt::format("INSERT INTO {}(rowid, content) SELECT pos, {} FROM clips "
                                   "WHERE pos >= ?1 AND pos < ?2 ORDER BY pos",
                                   PartitionTable(part), IndexedText("content")),
                       {from, to}));
  return base::Ok();
}

// A trigger body names a fixed table, so both are dropped and made again for each new partition. A
// clip inserted without a position skips the insert trigger and is indexed by the update trigger
// once clips_pos_ai has numbered it.
base::Status pointIndexingAt(Conn& conn, std::int64_t part) {
  return conn.ExecScript(fmt::format(
      "DROP TRIGGER IF EXISTS clips_fts_ai; DROP TRIGGER IF EXISTS clips_fts_au; "
      "CREATE TRIGGER clips_fts_ai AFTER INSERT ON clips WHEN new.pos IS NOT NULL BEGIN "
      "INSERT INTO {0}(rowid, content) VALUES (new.pos, {1}); END; "
      "CREATE TRIGGER clips_fts_au AFTER UPDATE OF pos ON clips WHEN new.pos IS NOT NULL BEGIN "
      "INSERT INTO {0}(rowid, content) VALUES (new.pos, {1}); END;",
      PartitionTable(part), IndexedText("new.content")));
}

}  // namespace

std::string PartitionTable(std::int64_t part) { return fmt::format("clips_fts_{}", part); }

// The test counts bytes but substr counts characters: 600,000 two-byte characters exceed the limit
// of 1,048,576 in bytes, yet substr still returns them all.
std::string IndexedText(std::string_view content) {
  return fmt::format(
      "CASE WHEN length(CAST({0} AS BLOB)) <= {1} THEN {0} ELSE substr({0}, 1, {1}) END", content,
      kIndexedPrefixChars);
}

base::Result<std::vector<Partition>> ListPartitions(Conn& conn) {
  std::vector<Partition> parts;
  VX_TRY(
      conn.Query("SELECT part, first_pos, dirty, lead(first_pos) OVER (ORDER BY first_pos) "
                 "FROM clips_fts_parts ORDER BY first_pos",
                 {}, [&](const Row& row) {
                   Partition p{row.Int64(0), row.Int64(1), std::nullopt, row.Int64(2) != 0};
                   // lead() is NULL on the last row alone, so only the newest partition stays
                   // open-ended.
                   if (!row.IsNull(3)) p.endPos = row.Int64(3);
                   parts.push_back(p);
                   return base::Ok();
                 }));
  return parts;
}

base::Status OpenPartition(Conn& conn, std::int64_t part, std::int64_t firstPos) {
  VX_TRY(createTable(conn, part, firstPos));
  return pointIndexingAt(conn, part);
}

base::Result<bool> OpenPartitionWhenFull(Conn& conn, std::int64_t size) {
  const Newest n = VX_TRY(readNewest(conn));
  // This counts positions given out, not clips still there. With firstPos 1, lastPos 2048 and size
  // 2048 the count is 2048, so a partition opens at 2049; right after that the count is 0.
  if (!n.partition || n.lastPos - n.partition->firstPos + 1 < size) return false;
  VX_TRY(OpenPartition(conn, VX_TRY(nextPart(conn)), n.lastPos + 1));
  return true;
}

base::Result<bool> RewritePartition(Conn& conn, const Partition& p, std::int64_t splitRows) {
  const std::int64_t end = p.endPos.value_or(std::numeric_limits<std::int64_t>::max());
  std::vector<std::int64_t> positions;
  VX_TRY(conn.Query("SELECT pos FROM clips WHERE pos >= ?1 AND pos < ?2 ORDER BY pos",
                    {p.firstPos, end}, [&](const Row& row) {
                      positions.push_back(row.Int64(0));
                      return base::Ok();
                    }));
  const bool any = !positions.empty();
  if (splitRows > 0 && p.endPos && static_cast<std::int64_t>(positions.size()) > splitRows) {
    // Split: this partition keeps its first splitRows clips, and new ones take the rest, each
    // as many, so that every later prune rewrites no more than that.
    std::int64_t to = end;
    // Walks back from the end so that each new partition's upper bound is already known. With
    // positions 10, 11, 14, 20, 21, splitRows 2 and end 30, it makes [21, 30), then [14, 21), and
    // leaves [10, 14) to `p`.
    for (auto i = static_cast<std::int64_t>(positions.size()) - 1; i >= splitRows; --i) {
      if (i % splitRows != 0) continue;
      const std::int64_t from = positions[static_cast<std::size_t>(i)];
      const std::int64_t part = VX_TRY(nextPart(conn));
      VX_TRY(createTable(conn, part, from));
      VX_TRY(fill(conn, part, from, to));
      to = from;
    }
    VX_TRY(conn.ExecOnce(
        fmt::format("INSERT INTO {0}({0}) VALUES ('delete-all')", PartitionTable(p.part))));
    VX_TRY(fill(conn, p.part, p.firstPos, to));
    VX_TRY(conn.Exec("UPDATE clips_fts_parts SET dirty = 0 WHERE part = ?", {p.part}));
    return false;
  }
  // The newest partition is kept even when empty, because the indexing triggers insert into its
  // table.
  if (!any && p.endPos) {
    VX_TRY(conn.ExecScript(fmt::format("DROP TABLE {};", PartitionTable(p.part))));
    VX_TRY(conn.Exec("DELETE FROM clips_fts_parts WHERE part = ?", {p.part}));
    return true;
  }
  // 'delete-all' frees every page of the partition's index (the connection overwrites freed
  // pages), and the remaining clips are indexed afresh.
  VX_TRY(conn.ExecOnce(
      fmt::format("INSERT INTO {0}({0}) VALUES ('delete-all')", PartitionTable(p.part))));
  VX_TRY(fill(conn, p.part, p.firstPos, end));
  VX_TRY(conn.Exec("UPDATE clips_fts_parts SET dirty = 0 WHERE part = ?", {p.part}));
  return false;
}

base::Result<bool> RewritePinnedIndexWhenDirty(Conn& conn) {
  bool dirty = false;
  VX_TRY(conn.QueryRow("SELECT dirty FROM clips_fts_pinned_state WHERE id = 1", {},
                       [&](const Row& row) {
                         dirty = row.Int64(0) != 0;
                         return base::Ok();
                       }));
  if (!dirty) return false;
  // Entries of a contentless table can't be recomputed from the table itself, so the whole index
  // is emptied and filled from the clips pinned now. It holds only those, which bounds the cost.
  VX_TRY(conn.Exec("INSERT INTO clips_fts_pinned(clips_fts_pinned) VALUES ('delete-all')"));
  VX_TRY(
      conn.Exec(fmt::format("INSERT INTO clips_fts_pinned(rowid, content) SELECT pos, {} "
                            "FROM clips WHERE is_favorite = 1 AND pos IS NOT NULL",
                            IndexedText("content"))));
  VX_TRY(conn.Exec("UPDATE clips_fts_pinned_state SET dirty = 0 WHERE id = 1"));
  return true;
}

base::Result<std::int64_t> PartitionsToBuild(Conn& conn) {
  bool built = false;
  base::Status st =
      conn.QueryRow("SELECT 1 FROM sqlite_schema WHERE type = 'trigger' AND name = 'clips_fts_au'",
                    {}, [&](const Row&) {
                      built = true;
                      return base::Ok();
                    });
  if (!st && !st.error().Is(ErrNoRows)) return st.error();
  // The trigger is created by the last build step, so its presence marks the build as finished,
  // and partitions without it mean an interrupted one.
  if (built) return 0;
  const Newest n = VX_TRY(readNewest(conn));
  // Build steps lay partitions at fixed strides: 1, 2049, 4097 and so on. With lastPos 5000 and
  // none built, (5000 - 1) / 2048 + 1 gives 3 to fill, so 4 steps are returned. An empty history
  // still needs one empty partition for the triggers to point at, so it returns 2.
  const std::int64_t next = n.partition ? n.partition->firstPos + kPartitionPositions : 1;
  // The partitions still to fill, and the last step that starts indexing new clips.
  const std::int64_t toFill =
      n.lastPos >= next ? (n.lastPos - next) / kPartitionPositions + 1 : (n.partition ? 0 : 1);
  return toFill + 1;
}

base::Status BuildNextPartition(Conn& conn) {
  const Newest n = VX_TRY(readNewest(conn));
  const std::int64_t next = n.partition ? n.partition->firstPos + kPartitionPositions : 1;
  // Must choose the same `next` and the same cases as PartitionsToBuild, or the count would not
  // reach 0 when the work ends.
  if (!n.partition || next <= n.lastPos) {
    const std::int64_t part = VX_TRY(nextPart(conn));
    VX_TRY(createTable(conn, part, next));
    return fill(conn, part, next, next + kPartitionPositions);
  }
  return pointIndexingAt(conn, n.partition->part);
}

}  // namespace vellumix::database
