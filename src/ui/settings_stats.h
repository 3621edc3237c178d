#pragma once
// Counting queries for the settings window's statistics and its "Clear all history…". They
// count rows with COUNT / SUM over the type and pin columns only, so no clip's content is read
// into memory, whatever the size of the history.
//
// These are the window's own read-only queries on the clips table; everything that changes the
// history still goes through the repository.
//
// THREAD-SAFETY: the Database serialises the calls; safe from any thread.

#include <cstdint>

#include "base/context.h"
#include "base/error.h"
#include "ui/settings_text.h"

namespace vellumix::database {
class Database;
}

namespace vellumix::ui {

// Text clips, image clips and pinned clips among the first `limit` clips in the history's list
// order (pinned first, then newest first). Error: "history: stats: %w".
base::Result<HistoryCounts> CountNewestClips(database::Database& db, const base::Context& ctx,
                                             std::int64_t limit);

// The number of pinned clips in the whole history. Error: "history: count pinned: %w".
base::Result<std::int64_t> CountPinnedClips(database::Database& db, const base::Context& ctx);

}  // namespace vellumix::ui
