/*
 * Runs two aggregate queries on the clips table, each yielding one row that a callback copies into
 * a local result; errors come back wrapped with the failing count's name.
 */
#include "ui/settings_stats.h"

#include "database/database.h"

namespace vellumix::ui {

base::Result<HistoryCounts> CountNewestClips(database::Database& db, const base::Context& ctx,
                                             std::int64_t limit) {
  HistoryCounts counts;
  // The inner LIMIT picks the clips before the sums run: with limit 2, a pinned text, a new image
  // and an older text give 1, 1 and 1. SUM over no rows is NULL, hence COALESCE.
  base::Status st = db.QueryRow(
      ctx,
      "SELECT COALESCE(SUM(type = 'text'), 0), COALESCE(SUM(type = 'image'), 0), "
      "COALESCE(SUM(is_favorite = 1), 0) FROM (SELECT type, is_favorite FROM clips "
      "ORDER BY is_favorite DESC, created_at DESC LIMIT ?)",
      {limit}, [&](const database::Row& row) {
        counts.text = row.Int64(0);
        counts.image = row.Int64(1);
        counts.pinned = row.Int64(2);
        return base::Ok();
      });
  if (!st) return st.error().Wrap("history: stats");
  return counts;
}

base::Result<std::int64_t> CountPinnedClips(database::Database& db, const base::Context& ctx) {
  std::int64_t n = 0;
  // COUNT yields 0 when nothing matches, so it needs no COALESCE.
  base::Status st = db.QueryRow(ctx, "SELECT COUNT(*) FROM clips WHERE is_favorite = 1", {},
                                [&](const database::Row& row) {
                                  n = row.Int64(0);
                                  return base::Ok();
                                });
  if (!st) return st.error().Wrap("history: count pinned");
  return n;
}

}  // namespace vellumix::ui
