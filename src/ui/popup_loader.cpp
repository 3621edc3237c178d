#include "ui/popup_loader.h"

#include <functional>

#include "base/logger.h"
#include "history/repository.h"

namespace vellumix::ui {

namespace {

void post(QObject* receiver, std::function<void()> fn) {
  QMetaObject::invokeMethod(receiver, std::move(fn), Qt::QueuedConnection);
}

}  // namespace

PopupLoader::PopupLoader(Popup& popup, history::Repository& repo, base::TaskGroup& tasks,
                         RowMaker makeRows)
    : popup_(popup), repo_(&repo), tasks_(tasks), makeRows_(makeRows) {}

// Every load reads the recent history: a typed query filters it on the GUI thread (applyQuery),
// so that what a reload shows is exactly what typing the same query shows, and an emptied query
// finds the whole history again.
void PopupLoader::loadClips() {
  // Loads may overlap (a show and a change of the history); only the newest one is applied, so a
  // slow older load that ends last never replaces newer rows.
  const std::uint64_t generation = ++loadGeneration_;
  tasks_.Spawn([this, repo = repo_, thumbHeight = thumbHeight_, makeRows = makeRows_,
                generation](const base::Context& parent) {
    auto [ctx, cancel] = base::Context::WithTimeout(parent, kLoadDeadline);
    // Rows hold at most the first kRowTextBytes of each text; a paste reads the whole clip.
    auto result = repo->RecentHeads(ctx, kLoadLimit, kRowTextBytes);
    if (!result) {
      cancel();
      if (!result.error().Is(base::ErrCanceled)) {
        base::Logger::Default()->Warn("popup: failed to load clips", {{"error", result.error()}});
      }
      const QString text = QStringLiteral("Failed to load clips: ") +
                           QString::fromStdString(result.error().Message());
      post(this, [this, text, generation] {
        if (staleLoad(generation)) return;
        popup_.applyLoadFailure(text);
      });
      return;
    }
    ClipRows rows = makeRows(ctx, *repo, std::move(*result), thumbHeight);
    cancel();
    SortRows(rows);
    post(this, [this, rows = std::move(rows), generation]() mutable {
      if (staleLoad(generation)) return;
      popup_.applyLoad(std::move(rows));
    });
  });
}

bool PopupLoader::staleLoad(std::uint64_t generation) const {
  if (generation == loadGeneration_) return false;
  base::Logger::Default()->Debug("popup: stale load dropped");
  return true;
}

// The loaded rows are filtered at once; the full-text index then finds the matches among the
// whole history, which the list shows after the loaded ones. Each query gets a generation: a
// newer keystroke cancels the older search, and a result that is no longer the newest (one that
// finished just as it was cancelled) is dropped.
void PopupLoader::Search(const std::string& query) {
  CancelSearch();
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> g(searchMu_);
    generation = searchGeneration_;
  }
  tasks_.Spawn([this, repo = repo_, query, generation, makeRows = makeRows_,
                thumbHeight = thumbHeight_](const base::Context& parent) {
    auto [ctx, cancel] = base::Context::WithTimeout(parent, kLoadDeadline);
    {
      std::lock_guard<std::mutex> g(searchMu_);
      if (generation != searchGeneration_) {
        cancel();
        return;
      }
      searchCancel_ = cancel;
    }
    auto result = repo->SearchHeads(ctx, query, kLoadLimit, kRowTextBytes);
    if (!result) {
      cancel();
      // The loaded rows stay as they are; a cancelled search is the normal case.
      if (!result.error().Is(base::ErrCanceled)) {
        base::Logger::Default()->Warn("popup: whole-history search failed",
                                      {{"error", result.error()}});
      }
      return;
    }
    ClipRows rows = makeRows(ctx, *repo, std::move(*result), thumbHeight);
    cancel();
    post(this, [this, generation, rows = std::move(rows)]() mutable {
      bool current = false;
      {
        std::lock_guard<std::mutex> g(searchMu_);
        current = generation == searchGeneration_;
      }
      if (!current) {
        base::Logger::Default()->Debug("popup: stale search result dropped");
        return;
      }
      popup_.applyWholeSearch(std::move(rows));
    });
  });
}

void PopupLoader::CancelSearch() {
  std::lock_guard<std::mutex> g(searchMu_);
  ++searchGeneration_;
  searchCancel_();
  searchCancel_ = {};
}

}  // namespace vellumix::ui
