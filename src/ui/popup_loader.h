#pragma once
// PopupLoader: reads the popup's rows off the GUI thread and hands them back to it: the recent
// history (at most kLoadLimit clips, each text cut at kRowTextBytes, under kLoadDeadline) for a
// show or a reload, and the full-text search of the whole history for a query.
//
// Only the newest of each is applied. Loads may overlap (a show and a change of the history): a
// load that ends after a newer one has started, or after the rows were let go of, is dropped. A
// new search cancels the one before; a result of it that still arrives is dropped.
//
// Ownership: owned by PopupWindow. Borrows the repository, the popup's task group (the reads run
// there; the popup cancels and waits for them before it goes) and the popup, which receives the
// results through PopupLoader::Popup; all of them outlive it.
//
// THREAD-SAFETY: GUI thread only; the reads run on the tasks, and the results come back on the
// GUI thread.

#include <QObject>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/task_group.h"
#include "ui/clip_list.h"

namespace vellumix::history {
class Repository;
struct ClipHead;
}  // namespace vellumix::history

namespace vellumix::ui {

// At most this many clips are loaded.
inline constexpr int kLoadLimit = 200;
// A loaded row holds at most this much of its clip's text (the in-memory filter matches on it).
inline constexpr std::size_t kRowTextBytes = 64 * 1024;
inline constexpr std::chrono::seconds kLoadDeadline{3};

class PopupLoader : public QObject {
 public:
  // Where the results go.
  class Popup {
   public:
    // The newest load's rows, in the list's order (SortRows).
    virtual void applyLoad(ClipRows rows) = 0;
    // The newest load failed: "Failed to load clips: " and the error's text.
    virtual void applyLoadFailure(const QString& text) = 0;
    // The newest search's matches, in the repository's order.
    virtual void applyWholeSearch(ClipRows found) = 0;

   protected:
    ~Popup() = default;
  };
  // Makes the rows of what a read found (the popup's rows: previews, search texts, thumbnails
  // `thumbHeight` pixels high); runs on the read's task.
  using RowMaker = ClipRows (*)(const base::Context& ctx, history::Repository& repo,
                                std::vector<history::ClipHead> heads, int thumbHeight);

  PopupLoader(Popup& popup, history::Repository& repo, base::TaskGroup& tasks, RowMaker makeRows);
  PopupLoader(const PopupLoader&) = delete;
  PopupLoader& operator=(const PopupLoader&) = delete;

  // The height of the rows' thumbnails, for the reads started from now on.
  void SetThumbHeight(int height) { thumbHeight_ = height; }

  // Reads the recent history; the newest load's result goes to applyLoad or applyLoadFailure.
  void loadClips();
  // Drops every load still running (the rows are let go of).
  void DropLoads() { ++loadGeneration_; }

  // Cancels the search before, then searches the whole history for `query`; the matches go to
  // applyWholeSearch unless a newer search or CancelSearch came first. A failure is logged at WARN
  // "popup: whole-history search failed" (unless it was cancelled); the popup gets nothing.
  void Search(const std::string& query);
  // Cancels the running search; a result of it that still arrives is dropped.
  void CancelSearch();

 private:
  // True (and logged) when a load's result is no longer the newest load's.
  bool staleLoad(std::uint64_t generation) const;

  Popup& popup_;
  history::Repository* const repo_;
  base::TaskGroup& tasks_;
  const RowMaker makeRows_;
  int thumbHeight_ = 24;
  // The newest load; an older one that ends later is dropped.
  std::uint64_t loadGeneration_ = 0;
  // The whole-history search of the newest query: its generation and how to cancel it.
  // GUARDED_BY(searchMu_).
  std::mutex searchMu_;
  std::uint64_t searchGeneration_ = 0;
  base::CancelFunc searchCancel_;
};

}  // namespace vellumix::ui
