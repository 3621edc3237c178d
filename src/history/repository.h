#pragma once
// Repository: the only code that reads and writes the clips table.
//
// It stores new clips with de-duplication by content hash (a clip copied again keeps its row,
// with its id, pin, content and path, and only takes the new time, so it moves to the top), lists
// the history pinned-first, newest next and, within one second, the latest insert or touch first
// (times are stored to the second; the `seq` column orders the rows of one second), searches
// it through the full-text index, pins, deletes, counts and prunes. Every operation
// takes the caller's Context first and hands it to the database, so a call fails when the
// context ends, also while it waits for the shared connection. The repository sets no deadline,
// logs only DEBUG lines (and INFO "history pruned"), never retries, and never touches image files.
//
// Operations made of two statements (Insert of an existing hash, ToggleFavorite, Delete,
// EnforceMaxHistory) are not atomic: another caller's statement may run between them.
//
// The operations are virtual so that tests of callers can substitute failures.
//
// THREAD-SAFETY: no state of its own; every member may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "database/database.h"
#include "database/migrations.h"
#include "domain/clip.h"

namespace vellumix::history {

// Search finds a word only when it starts within this many leading characters of a text (the
// full-text index covers no more); the text itself is stored whole.
inline constexpr std::size_t kSearchedPrefixChars = database::kIndexedPrefixChars;

// A listed clip whose text may be only the beginning of the stored one (see RecentHeads).
struct ClipHead {
  domain::Clip Clip;
  // False when Clip.Content holds only the first bytes of the text; GetByID reads it whole.
  bool Complete = true;
};

// GetByID of an id with no row fails with an error that Is(ErrNotFound).
inline constexpr const base::ErrorKind& ErrNotFound = database::ErrNoRows;

// How many clips of each kind, and how many of them pinned, a count found.
struct ClipCounts {
  std::int64_t text = 0;
  std::int64_t image = 0;
  std::int64_t pinned = 0;
};

class Repository {
 public:
  // `db` must outlive the repository.
  Repository(database::Database& db, std::shared_ptr<base::Logger> log);
  virtual ~Repository() = default;

  // How many positions a partition of the full-text index covers before a new one opens
  // (database::kPartitionPositions unless set; tests set fewer to have several partitions).
  // Not thread-safe: set before use.
  void SetPartitionSize(std::int64_t positions) { partitionSize_ = positions; }

  // Validates and stores `clip` (its ID is ignored). When a clip with the same hash exists, that
  // row is touched (see Touch) with the clip's CreatedAt and keeps everything else. Returns the id
  // of the row holding that hash, new or existing.
  // Errors: "history: insert: validation: %w", "history: insert: exec: %w",
  // "history: insert: lookup existing: %w".
  virtual base::Result<std::int64_t> Insert(const base::Context& ctx, const domain::Clip& clip);

  // Sets the time of clip `id` to `at` (a clip put back on the clipboard counts as copied then),
  // or to the newest stored time when that is later, and puts it first within that second, so it
  // lists first among the clips of its pin state, also when a newer clip was stored in the same
  // second. Errors: "history: touch id=%d: %w",
  // "history: touch id=%d: not found".
  virtual base::Status Touch(const base::Context& ctx, std::int64_t id, const domain::Time& at);

  // Errors: "history: update image_path id=%d: %w", "history: update image_path id=%d: not found".
  virtual base::Status UpdateImagePath(const base::Context& ctx, std::int64_t id,
                                       std::string_view path);

  // Flips the pin and returns the new state.
  // Errors: "history: toggle favorite id=%d: %w", "history: toggle favorite: id=%d not found",
  // "history: toggle favorite: read back: %w".
  virtual base::Result<bool> ToggleFavorite(const base::Context& ctx, std::int64_t id);

  // Deletes the row and returns its image path (empty for a text clip). A missing id is not an
  // error: it returns an empty path and does nothing.
  // Errors: "history: delete: read image_path id=%d: %w", "history: delete: exec id=%d: %w".
  virtual base::Result<std::string> Delete(const base::Context& ctx, std::int64_t id);

  // Deletes the oldest unpinned clips (of one second, the earlier insert or touch first) until at
  // most `max` clips remain (pinned clips are never deleted, so the count may stay above `max`).
  // Returns the number deleted.
  // Errors: "history: enforce max: count: %w", "history: enforce max: delete: %w".
  virtual base::Result<std::int64_t> EnforceMaxHistory(const base::Context& ctx, std::int64_t max);

  // Deletes every unpinned clip recorded before `cutoff` and returns the number deleted. Rows
  // whose time cannot be read are kept. Error: "history: delete older: %w".
  virtual base::Result<std::int64_t> DeleteOlderThan(const base::Context& ctx,
                                                     const domain::Time& cutoff);

  // Makes deleted texts unrecoverable from the files: every partition of the full-text index
  // that held a deleted clip (see database/fts_partitions.h) is rewritten from the clips it still
  // holds, or dropped when it holds none (the connection overwrites freed pages with zeros), then
  // the write-ahead log is checkpointed and truncated, so that no old page version stays there.
  // A checkpoint that a reader blocks is not an error: the log empties at a later one. Costs what
  // those partitions hold (pruning empties the oldest), not the history; callers run it once
  // after a burst of deletions, off the GUI thread. Each partition is a transaction of its own;
  // `betweenPieces`, when given, runs on the calling thread after every one but the last, with
  // no transaction open (a caller that stores copies can store the ones waiting). The index of
  // pinned clips is rewritten too when a pinned clip was deleted or unpinned. Errors:
  // "history: purge deleted: list partitions: %w", "history: purge deleted: rewrite partition
  // %d: %w", "history: purge deleted: rewrite pinned index: %w",
  // "history: purge deleted: checkpoint: %w".
  virtual base::Status PurgeDeleted(const base::Context& ctx,
                                    const std::function<void()>& betweenPieces = {});

  // Errors: "history: get by id=%d: %w" wrapping ErrNotFound when there is no such row,
  // "history: get by id=%d: scan: %w" for any other failure.
  virtual base::Result<domain::Clip> GetByID(const base::Context& ctx, std::int64_t id);

  // Up to `limit` clips, pinned first, then newest first, and of one second the latest insert or
  // touch first (a negative limit means all).
  // Error: "history: recent: query: %w" (or a row's "scan clip: %w").
  virtual base::Result<std::vector<domain::Clip>> Recent(const base::Context& ctx,
                                                         std::int64_t limit);

  // Up to `limit` clips whose text holds the query as a phrase, the last word as a prefix; in the
  // history's order (as Recent: pinned first, then newest first), the newest matches, so the
  // search stops once it has found `limit` (a negative limit means all). A blank query gives
  // Recent. The query is data only: no full-text syntax typed by the user has any effect.
  // Error: "history: search %q: query: %w" with the trimmed query.
  virtual base::Result<std::vector<domain::Clip>> Search(const base::Context& ctx,
                                                         std::string_view query,
                                                         std::int64_t limit);

  // As Recent and Search, but each text is read only up to its first `maxBytes` bytes (cut back
  // to a whole UTF-8 character), so that a list never holds whole big clips. Same errors.
  virtual base::Result<std::vector<ClipHead>> RecentHeads(const base::Context& ctx,
                                                          std::int64_t limit, std::size_t maxBytes);
  virtual base::Result<std::vector<ClipHead>> SearchHeads(const base::Context& ctx,
                                                          std::string_view query,
                                                          std::int64_t limit, std::size_t maxBytes);

  // Error: "history: count: %w".
  virtual base::Result<std::int64_t> Count(const base::Context& ctx);

  // The number of pinned clips. Error: "history: count pinned: %w".
  virtual base::Result<std::int64_t> CountPinned(const base::Context& ctx);

  // Pins or unpins the clip (doing nothing when it already is). A missing id fails with an
  // error that Is(ErrNotFound). Errors: "history: set pinned id=%d: %w".
  virtual base::Status SetPinned(const base::Context& ctx, std::int64_t id, bool pinned);

  // Which of `ids` have a row, in ascending order (for the sweep that removes image files of
  // clips that are gone). Error: "history: existing ids: %w".
  virtual base::Result<std::vector<std::int64_t>> ExistingIDs(const base::Context& ctx,
                                                              std::span<const std::int64_t> ids);

  // Text clips, image clips and pinned clips among the first `limit` clips in list order (pinned
  // first, then newest first). Only the type and pin columns are read, so no clip's content is
  // held in memory whatever the size of the history. Error: "history: stats: %w".
  virtual base::Result<ClipCounts> CountNewest(const base::Context& ctx, std::int64_t limit);

 private:
  // The number of clips, kept by the schema's triggers.
  base::Result<std::int64_t> readCount(const base::Context& ctx);
  // The ids of the first `limit` clips matching the full-text expression, in the history's order,
  // as a JSON array.
  base::Result<std::string> searchIDs(const base::Context& ctx, const std::string& expr,
                                      std::int64_t limit);
  // Opens a new partition of the full-text index when the newest is full.
  void openPartitionWhenFull(const base::Context& ctx);

  database::Database& db_;
  std::shared_ptr<base::Logger> log_;
  std::int64_t partitionSize_;
};

// The full-text expression for a search text: the whole text as one FTS5 phrase, with every
// double quote doubled, whose last token matches as a prefix.
std::string buildFTSQuery(std::string_view query);

}  // namespace vellumix::history
