#pragma once
// The full-text index of the clips, in partitions by generation.
//
// Every clip has a position (`clips.pos`): a number that grows with every insert, and that a clip
// copied again takes anew (Repository::Touch), so positions run in the history's order. The index
// is one FTS5 table per range of positions (`clips_fts_<part>`, listed in `clips_fts_parts` with
// the first position of each; a partition ends where the next one (by first position) starts,
// the newest is open).
// New and touched clips are indexed into the newest partition by the trigger `clips_fts_au`,
// which OpenPartition points at each new partition. A deleted clip leaves its entries where they
// were and only marks its partition dirty (trigger `clips_fts_ad`); the purge rewrites a dirty
// partition from the texts of its remaining clips, or drops it when none is left, so wiping costs
// what one partition holds, not the whole history. Pruning takes the oldest clips, which lie in
// the oldest partition. An entry whose clip is gone (deleted, or touched into a newer partition)
// matches nothing: searches join the index to the clips by position. Pinned clips are indexed a
// second time in `clips_fts_pinned`, which a search reads first.
//
// THREAD-SAFETY: functions on a Conn, used by whoever holds the connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "database/database.h"

namespace vellumix::database {

// How many positions a partition covers unless told otherwise: what one purge of a partition
// rewrites at most (a few milliseconds of CPU for short texts).
inline constexpr std::int64_t kPartitionPositions = 2048;

// The table of partition `part`: "clips_fts_<part>".
std::string PartitionTable(std::int64_t part);

// SQL expression of the text indexed for a clip whose text is the expression `content`: the
// whole text up to kIndexedPrefixChars, the first kIndexedPrefixChars characters beyond.
std::string IndexedText(std::string_view content);

struct Partition {
  std::int64_t part = 0;
  std::int64_t firstPos = 0;
  // One past the last position it holds; nothing for the newest partition.
  std::optional<std::int64_t> endPos;
  bool dirty = false;
};

// Every partition, oldest first (by first position; numbers are given in the order partitions
// are made, and a split makes new ones among the oldest).
base::Result<std::vector<Partition>> ListPartitions(Conn& conn);

// Creates partition `part` starting at `firstPos` as the newest one, and points the indexing of
// new and touched clips at it. Run inside a transaction.
base::Status OpenPartition(Conn& conn, std::int64_t part, std::int64_t firstPos);

// Opens a new partition when the newest one holds `size` positions or more. Returns whether it
// did. Run inside a transaction.
base::Result<bool> OpenPartitionWhenFull(Conn& conn, std::int64_t size);

// Makes partition `p` hold exactly the entries of its remaining clips: rewritten from their
// texts, or dropped (when it is not the newest) once it has none. Returns whether it was dropped.
// With `splitRows` above 0 and more clips than that in `p` (not the newest), `p` is split into
// partitions of splitRows clips each: the purge does so with the oldest partition, which pruning
// empties clip by clip, so that each prune after the split rewrites a small partition. Run
// inside a transaction.
base::Result<bool> RewritePartition(Conn& conn, const Partition& p, std::int64_t splitRows = 0);

// Rewrites the index of pinned clips (`clips_fts_pinned`) from their texts when a deletion or an
// unpinning marked it dirty. Returns whether it did. Run inside a transaction.
base::Result<bool> RewritePinnedIndexWhenDirty(Conn& conn);

// The building of the partitions after the migration that introduced them, one partition per
// transaction, so that an interrupted build goes on where it stopped at the next Open.
base::Result<std::int64_t> PartitionsToBuild(Conn& conn);
base::Status BuildNextPartition(Conn& conn);

}  // namespace vellumix::database
