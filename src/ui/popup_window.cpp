#include "ui/popup_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "actions/clipboard_side.h"
#include "base/logger.h"
#include "base/memory.h"
#include "base/strings.h"
#include "clipboard/focus.h"
#include "clipboard/service.h"
#include "domain/settings_rules.h"
#include "history/repository.h"
#include "platform/desktop.h"
#include "settings/store.h"
#include "ui/display.h"
#include "ui/gui_task.h"
#include "ui/placement.h"

namespace vellumix::ui {

namespace {

// The key names the key table speaks of, from Qt's key codes.
std::string keyName(const QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Slash:
      return "/";
    case Qt::Key_J:
      return "J";
    case Qt::Key_K:
      return "K";
    case Qt::Key_Up:
      return "Up";
    case Qt::Key_Down:
      return "Down";
    case Qt::Key_Return:
      return "Return";
    case Qt::Key_Enter:
      return "KP_Enter";
    case Qt::Key_Escape:
      return "Escape";
    case Qt::Key_Backspace:
      return "BackSpace";
    case Qt::Key_Delete:
      return "Delete";
    case Qt::Key_Menu:
      return "Menu";
    case Qt::Key_F10:
      if ((event->modifiers() & Qt::ShiftModifier) != 0) return "Menu";
      return {};
    default:
      return {};
  }
}

void post(QObject* receiver, std::function<void()> fn) {
  QMetaObject::invokeMethod(receiver, std::move(fn), Qt::QueuedConnection);
}

// Previews, search texts and thumbnails are made here, off the GUI thread.
ClipRows makeRows(const base::Context& ctx, history::Repository& repo,
                  std::vector<history::ClipHead> heads, int thumbHeight) {
  ClipRows rows;
  rows.reserve(heads.size());
  bool big = false;
  for (auto& head : heads) {
    big = big || !head.Complete;
    ClipRowPtr row = MakeRow(std::move(head.Clip), thumbHeight);
    row->complete = head.Complete;
    // A preview that did not fill up means the beginning is almost all white space; the
    // words it shows come later in the text.
    if (!row->complete && !row->preview.endsWith(QChar(0x2026))) {
      if (auto full = repo.GetByID(ctx, row->clip.ID)) {
        row->preview = QString::fromStdString(normalizePreviewText(full->Content, kPreviewChars));
      }
    }
    rows.push_back(std::move(row));
  }
  // Reading a big clip's beginning made the database hold the whole text for a moment.
  if (big) base::GiveBackSoon();
  return rows;
}

}  // namespace

// The toolkit window: hands every key to the popup's key table, then the characters it typed,
// and turns the window manager's close request into hiding.
class PopupWidget : public QWidget {
 public:
  explicit PopupWidget(PopupWindow* popup) : popup_(popup) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    popup_->handleKey(keyName(event));
    const QString text = event->text();
    for (char32_t rune : text.toUcs4()) popup_->handleTypedRune(rune);
    event->accept();
  }
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    popup_->Hide();
  }
  bool event(QEvent* event) override {
    // Tab would move the focus into the list; the popup has no focus chain.
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        keyPressEvent(key);
        return true;
      }
    }
    return QWidget::event(event);
  }

 private:
  PopupWindow* popup_;
};

// Keeps the status label laid over the whole list.
class OverlayFilter : public QObject {
 public:
  OverlayFilter(QWidget* overlay, QObject* parent) : QObject(parent), overlay_(overlay) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      overlay_->setGeometry(static_cast<QWidget*>(watched)->rect().adjusted(12, 0, -12, 0));
    }
    return false;
  }

 private:
  QWidget* overlay_;
};

PopupWindow::PopupWindow(QApplication* app, clipboard::Service* clipSvc, history::Repository* repo)
    : app_(app),
      clipSvc_(clipSvc),
      repo_(repo),
      clipActions_(actions::NewInstanceActions(*repo, clipSvc, base::Logger::Default())),
      loader_(*this, *repo, tasks_, makeRows),
      paste_(*this, *clipSvc, clipActions_.get(), actions_, tasks_) {}

PopupWindow::~PopupWindow() {
  listenEnd_.Release();
  bool wasListening = false;
  {
    std::lock_guard<std::mutex> g(changeMu_);
    wasListening = listenCtx_ && !listenCtx_->Done();
    listenCtx_.reset();
  }
  if (wasListening) base::Logger::Default()->Debug("popup: change listener stopped");
  tasks_.CancelAndWait();
}

std::unique_ptr<PopupWindow> NewPopupWindow(QApplication* app, clipboard::Service* clipSvc,
                                            history::Repository* repo) {
  if (clipSvc == nullptr) base::Fatal("ui: PopupWindow requires a non-nil clipboard.Service");
  if (app == nullptr) base::Fatal("ui: PopupWindow requires a non-nil QApplication");
  if (repo == nullptr) base::Fatal("ui: PopupWindow requires a non-nil history.Repository");
  return std::make_unique<PopupWindow>(app, clipSvc, repo);
}

void PopupWindow::SetSettingsService(settings::Service* settings) { settingsSvc_ = settings; }

void PopupWindow::SetFocusHandOver(std::chrono::milliseconds d) {
  focusHandOver_ = d;
  if (focus_) focus_->SetHandOver(d);
}

void PopupWindow::SetPasteHotkeyHook(hotkeys::HotkeyManager* manager, hotkeys::Shortcut shortcut,
                                     hotkeys::Callback handler) {
  paste_.SetHook(manager, std::move(shortcut), std::move(handler));
}

void PopupWindow::StartListening(const base::Context& ctx) {
  bool waiting = false;
  {
    std::lock_guard<std::mutex> g(changeMu_);
    listenCtx_ = ctx;
    waiting = changeWaiting_;
  }
  auto stopped = [] { base::Logger::Default()->Debug("popup: change listener stopped"); };
  listenEnd_ = ctx.OnDone(stopped);
  if (ctx.Done()) {
    stopped();
    return;
  }
  if (waiting) post(this, [this] { applyClipChanged(); });
}

void PopupWindow::NotifyClipChanged() {
  {
    std::lock_guard<std::mutex> g(changeMu_);
    if (changeWaiting_) return;
    changeWaiting_ = true;
    if (!listenCtx_ || listenCtx_->Done()) return;
  }
  post(this, [this] { applyClipChanged(); });
}

void PopupWindow::applyClipChanged() {
  {
    std::lock_guard<std::mutex> g(changeMu_);
    changeWaiting_ = false;
    if (!listenCtx_ || listenCtx_->Done()) return;
  }
  // A hidden popup keeps no rows; its next show loads them.
  if (built_ && win_ && win_->isVisible()) {
    loadClips();
  } else {
    base::Logger::Default()->Debug("popup: history changed while hidden; loaded at the next show");
  }
}

QWidget* PopupWindow::window() const { return win_.get(); }

std::string PopupWindow::PreviousWindowID() const { return paste_.PreviousWindowID(); }

void PopupWindow::Show() {
  // On the GUI thread (the tray's menu) the capture runs xdotool on a task instead, so that the
  // GUI thread never waits for it; the show follows the capture either way.
  if (QThread::currentThread() == thread()) {
    tasks_.Spawn([this](const base::Context& ctx) { captureAndPostShow(ctx); });
    return;
  }
  captureAndPostShow(base::Context::Background());
}

void PopupWindow::captureAndPostShow(const base::Context& ctx) {
  if (auto id = clipboard::CaptureActiveWindowID()) paste_.RecordActiveWindow(*id);
  if (showPending_.exchange(true)) return;
  // The placement of this show is worked out here, off the GUI thread: where there is no X
  // connection it runs xdotool and xrandr. The window's size is fixed, so it is known already.
  const bool mouseTracking = readMouseTrackingSetting(ctx);
  const Point p = mouseTracking ? positionNearCursor(kPopupWidth, kPopupHeight)
                                : positionCenterScreen(kPopupWidth, kPopupHeight);
  post(this, [this, p] {
    showPending_ = false;
    showOnGui(p);
  });
}

void PopupWindow::showOnGui(Point p) {
  if (!built_) build();
  exitSearchMode(false);
  // A show lists the whole recent history, whatever query is kept for the next search.
  listFollowsQuery_ = false;
  loader_.CancelSearch();
  setStatus(QString::fromUtf8(kLoadingText));
  // Keys pressed before the rows are there wait for them (see PopupKeys).
  keys_.RowsLoading();
  loadClips();
  focus_->ShowAt(p);
  paste_.SetOwnWindow(std::to_string(static_cast<std::uint32_t>(win_->winId())));
}

void PopupWindow::Hide() {
  if (!win_) return;
  win_->hide();
  releaseRows();
}

// A hidden popup keeps no rows: every show loads them anew, and up to kLoadLimit rows of up to
// kRowTextBytes of text each, with their search texts and thumbnails, would otherwise stay for
// as long as the popup is hidden, a different amount after every show. Keys pressed for the
// hidden rows are dropped, and a load still running for the last show is not applied.
void PopupWindow::releaseRows() {
  loader_.DropLoads();
  keys_.DropHeldKeys();
  allClips_.clear();
  filtered_.clear();
  refreshList();
  base::GiveBackSoon();
}

void PopupWindow::build() {
  win_ = std::make_unique<PopupWidget>(this);
  // A popup, not an application window: a title and a close button only (no maximise or
  // minimise on a fixed-size window), kept above the window it was opened over.
  win_->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  win_->setWindowTitle(QStringLiteral("Vellumix"));
  win_->setFixedSize(kPopupWidth, kPopupHeight);
  focus_ = std::make_unique<PopupFocus>(
      *win_, tasks_, [this] { Hide(); }, focusHandOver_);
  dialogs_ = std::make_unique<PopupDialogs>(*win_, *focus_);
  win_->setFocusPolicy(Qt::StrongFocus);

  const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);

  searchBar_ = new QLabel;
  searchBar_->setObjectName(QStringLiteral("searchBar"));
  searchBar_->setFont(mono);
  searchBar_->setTextFormat(Qt::PlainText);
  auto* searchPad = new QWidget;
  searchPad->setObjectName(QStringLiteral("searchPad"));
  auto* searchLayout = new QVBoxLayout(searchPad);
  searchLayout->setContentsMargins(8, 6, 8, 2);
  searchLayout->addWidget(searchBar_);
  searchPad->hide();

  clipList_ = new ClipListView;
  clipList_->setObjectName(QStringLiteral("clipList"));
  model_ = new ClipListModel(clipList_);
  clipList_->setModel(model_);
  clipList_->setItemDelegate(new ClipRowDelegate(clipList_));
  clipList_->setFocusPolicy(Qt::NoFocus);
  clipList_->setFrameShape(QFrame::NoFrame);
  clipList_->viewport()->setBackgroundRole(QPalette::Window);
  clipList_->setAutoFillBackground(false);

  statusLabel_ = new QLabel(clipList_->viewport());
  statusLabel_->setObjectName(QStringLiteral("statusLabel"));
  statusLabel_->setAlignment(Qt::AlignCenter);
  statusLabel_->setWordWrap(true);
  statusLabel_->setTextFormat(Qt::PlainText);
  QFont italic = statusLabel_->font();
  italic.setItalic(true);
  statusLabel_->setFont(italic);
  statusLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  statusLabel_->hide();
  clipList_->viewport()->installEventFilter(new OverlayFilter(statusLabel_, statusLabel_));

  countLabel_ = new QLabel;
  countLabel_->setObjectName(QStringLiteral("countLabel"));
  countLabel_->setTextFormat(Qt::PlainText);
  QFont small = countLabel_->font();
  if (small.pointSizeF() > 0) small.setPointSizeF(small.pointSizeF() * 0.85);
  countLabel_->setFont(small);
  countLabel_->setForegroundRole(QPalette::PlaceholderText);

  auto* hint = new QLabel(QString::fromUtf8(kHintText));
  hint->setObjectName(QStringLiteral("hintLabel"));
  QFont hintFont = mono;
  if (small.pointSizeF() > 0) hintFont.setPointSizeF(small.pointSizeF());
  hint->setFont(hintFont);
  hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  auto* separator = new QFrame;
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Plain);
  separator->setForegroundRole(QPalette::Mid);

  recordingLabel_ = new QLabel;
  recordingLabel_->setObjectName(QStringLiteral("recordingLabel"));
  recordingLabel_->setTextFormat(Qt::PlainText);
  recordingLabel_->setWordWrap(true);
  recordingLabel_->setFont(small);
  recordingLabel_->setContentsMargins(8, 4, 8, 0);
  recordingLabel_->hide();

  auto* footer = new QWidget;
  auto* footerLayout = new QHBoxLayout(footer);
  footerLayout->setContentsMargins(8, 4, 8, 6);
  footerLayout->addWidget(countLabel_);
  footerLayout->addStretch(1);
  footerLayout->addWidget(hint);

  auto* layout = new QVBoxLayout(win_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(searchPad);
  layout->addWidget(clipList_, 1);
  layout->addWidget(separator);
  layout->addWidget(recordingLabel_);
  layout->addWidget(footer);

  thumbHeight_ = ClipRowDelegate::RowHeight(clipList_->font()) - 8;
  loader_.SetThumbHeight(thumbHeight_);

  connect(clipList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection&) {
            if (refreshing_ || selected.indexes().isEmpty()) return;
            onClipSelected(selected.indexes().first().row());
          });
  connect(clipList_, &ClipListView::rowClicked, this, [this](int row) { onRowClicked(row); });
  connect(clipList_, &ClipListView::rowMenuRequested, this,
          [this](int row, const QPoint& at) { openRowMenu(row, at); });
  connect(clipList_, &ClipListView::pinClicked, this,
          [this](qint64 id, int row) { toggleFavorite(id, row); });
  connect(clipList_, &ClipListView::deleteClicked, this,
          [this](qint64 id, int row) { confirmDelete(id, row); });
  built_ = true;
}

// --- Settings reads --------------------------------------------------------------------

bool PopupWindow::readBoolSetting(const base::Context& parent, std::string_view key,
                                  bool fallback) {
  if (settingsSvc_ == nullptr) return fallback;
  auto [ctx, cancel] = base::Context::WithTimeout(parent, kSettingDeadline);
  auto value = settingsSvc_->Get(ctx, key);
  cancel();
  if (!value) return fallback;
  return *value == "true";
}

bool PopupWindow::readMouseTrackingSetting(const base::Context& ctx) {
  return readBoolSetting(ctx, domain::kPopupMouseTracking, true);
}

bool PopupWindow::readVimNavigationSetting(const base::Context& ctx) {
  return readBoolSetting(ctx, domain::kVimNavigation, false);
}

void PopupWindow::readVimNavigation(std::function<void(bool)> answer) {
  actions_.Run(
      kActionDeadline, [this](const base::Context& ctx) { return readVimNavigationSetting(ctx); },
      [answer = std::move(answer)](bool vim) { answer(vim); });
}

// --- Work off the GUI thread -------------------------------------------------------------

int PopupWindow::ActionsRunning() const { return actions_.Running(); }

int PopupWindow::TasksRunning() const { return tasks_.Running(); }

// --- Loading ------------------------------------------------------------------------------

void PopupWindow::searchWholeHistory() {
  if (!listFollowsQuery_ || base::TrimSpace(keys_.query()).empty()) {
    loader_.CancelSearch();
    return;
  }
  loader_.Search(keys_.query());
}

void PopupWindow::applyWholeSearch(ClipRows found) {
  if (!listFollowsQuery_) {
    base::Logger::Default()->Debug("popup: stale search result dropped");
    return;
  }
  std::unordered_set<std::int64_t> shown;
  for (const auto& r : filtered_) shown.insert(r->clip.ID);
  ClipRows rows = filtered_;
  for (auto& r : found) {
    if (rows.size() >= static_cast<std::size_t>(kLoadLimit)) break;
    if (shown.insert(r->clip.ID).second) rows.push_back(std::move(r));
  }
  if (rows.size() != filtered_.size()) {
    // The loaded matches keep their places, so a row the user has already moved to stays
    // selected.
    const int selected = selectedID_;
    filtered_ = std::move(rows);
    refreshList();
    if (selected >= 0) selectRow(selected);
    updateStatus();
  }
  base::Logger::Default()->Debug(
      "popup: whole-history results listed",
      {{"rows", static_cast<std::int64_t>(filtered_.size())},
       {"query_chars", static_cast<std::int64_t>(base::DecodeUTF8(keys_.query()).size())}});
  emit SearchApplied();
}

void PopupWindow::applyLoad(ClipRows rows) {
  // Ids only: what a test or a user reading --debug output needs to see which history is shown.
  base::Logger::Default()->Debug(
      "popup: rows loaded", {{"rows", static_cast<std::int64_t>(rows.size())},
                             {"first_id", rows.empty() ? std::int64_t{0} : rows.front()->clip.ID}});
  allClips_ = std::move(rows);
  filterRows();
  refreshList();
  updateStatus();
  updateCountLabel();
  // A reload while a query selects the list looks through the whole history again.
  searchWholeHistory();
  keys_.RowsLoaded();
  emit LoadApplied();
}

void PopupWindow::applyLoadFailure(const QString& text) {
  setStatus(text);
  keys_.RowsLoaded();
  emit LoadApplied();
}

void PopupWindow::filterRows() {
  if (!listFollowsQuery_ || keys_.query().empty()) {
    filtered_ = allClips_;
    return;
  }
  const std::string needle = LowerForSearch(keys_.query());
  ClipRows rows;
  for (const auto& r : allClips_) {
    if (r->lower.find(needle) != std::string::npos) rows.push_back(r);
  }
  filtered_ = std::move(rows);
}

void PopupWindow::updateStatus() {
  if (!filtered_.empty()) {
    setStatus({});
  } else if (listFollowsQuery_ && !base::TrimSpace(keys_.query()).empty()) {
    setStatus(QStringLiteral("No results for ") +
              QString::fromStdString(base::Quote(keys_.query())));
  } else {
    setStatus(QString::fromUtf8(kEmptyHistoryText));
  }
}

void PopupWindow::refreshList() {
  selectedID_ = -1;
  if (!built_) return;
  refreshing_ = true;
  clipList_->clearSelection();
  model_->SetRows(filtered_);
  // The row Enter pastes is the highlighted one, from the start: the first.
  if (!filtered_.empty()) {
    clipList_->selectionModel()->setCurrentIndex(model_->index(0, 0),
                                                 QItemSelectionModel::ClearAndSelect);
    selectedID_ = 0;
  }
  refreshing_ = false;
  if (!filtered_.empty()) clipList_->scrollToTop();
}

void PopupWindow::setStatus(const QString& text) {
  if (!built_) return;
  statusLabel_->setText(text);
  statusLabel_->setVisible(!text.isEmpty());
}

void PopupWindow::updateCountLabel() {
  if (!built_) return;
  // While recording is paused the footer says so after the counts; a fault that stops recording
  // gets a line of its own above them, where it is not squeezed by the key hints.
  const clipboard::RecordingSnapshot recording = clipSvc_->Recording().Snapshot();
  const QString paused =
      recording.Has(clipboard::NotRecording::Paused) ? QStringLiteral(" · paused") : QString();
  if (std::optional<clipboard::NotRecording> fault = recording.Fault()) {
    const std::string_view why = clipboard::ReasonText(*fault);
    QString text = QStringLiteral("Not recording: ") +
                   QString::fromUtf8(why.data(), static_cast<qsizetype>(why.size()));
    recordingLabel_->setText(text);
    recordingLabel_->show();
  } else {
    recordingLabel_->hide();
  }
  if (allClips_.empty()) {
    countLabel_->setText(QStringLiteral("No clips") + paused);
    return;
  }
  const auto pinned = std::count_if(allClips_.begin(), allClips_.end(),
                                    [](const ClipRowPtr& r) { return r->clip.IsFavorite; });
  countLabel_->setText(
      QString::fromStdString(base::FormatInt(static_cast<std::int64_t>(allClips_.size())) +
                             " clips · " + base::FormatInt(pinned) + " pinned") +
      paused);
}

// --- Keyboard and search --------------------------------------------------------------------

void PopupWindow::handleArrow(int step) {
  if (filtered_.empty()) return;
  const int start = selectedID_ < 0 ? 0 : selectedID_;
  const int last = static_cast<int>(filtered_.size()) - 1;
  selectRow(std::clamp(start + step, 0, last));
}

void PopupWindow::handleEnter() {
  if (filtered_.empty()) return;
  int row = selectedID_;
  if (row < 0 || row >= static_cast<int>(filtered_.size())) row = 0;
  selectRow(row);
  pasteRow(*filtered_[static_cast<std::size_t>(row)]);
}

void PopupWindow::selectRow(int row) {
  if (!built_) return;
  const QModelIndex index = model_->index(row, 0);
  clipList_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  clipList_->scrollTo(index);
}

void PopupWindow::exitSearchMode(bool clearQuery) {
  keys_.LeaveSearchMode(clearQuery);
  updateSearchBar();
  if (!clearQuery && !keys_.query().empty()) {
    applyQuery();
    return;
  }
  listFollowsQuery_ = false;
  loader_.CancelSearch();
  filtered_ = allClips_;
  selectedID_ = -1;
  refreshList();
  updateStatus();
  updateCountLabel();
}

void PopupWindow::applyQuery() {
  listFollowsQuery_ = true;
  filterRows();
  selectedID_ = -1;
  refreshList();
  updateStatus();
  updateCountLabel();
  updateSearchBar();
  searchWholeHistory();
}

void PopupWindow::updateSearchBar() {
  if (searchBar_ == nullptr) return;
  QWidget* pad = searchBar_->parentWidget();
  if (keys_.searchMode()) {
    searchBar_->setText(QStringLiteral("/") + QString::fromStdString(keys_.query()));
    searchBar_->show();
    if (pad != nullptr) pad->show();
  } else {
    searchBar_->setText({});
    searchBar_->hide();
    if (pad != nullptr) pad->hide();
  }
}

// --- Clip actions ---------------------------------------------------------------------------

void PopupWindow::onClipSelected(int row) { selectedID_ = row; }

void PopupWindow::onRowClicked(int row) {
  if (row < 0 || row >= static_cast<int>(filtered_.size())) return;
  pasteRow(*filtered_[static_cast<std::size_t>(row)]);
}

void PopupWindow::openSelectedRowMenu() {
  if (filtered_.empty() || !built_) return;
  int row = selectedID_;
  if (row < 0 || row >= static_cast<int>(filtered_.size())) row = 0;
  selectRow(row);
  // Below the row's text, as a menu opened by the pointer would be.
  const QRect rect = clipList_->PaintedRect(model_->index(row, 0));
  openRowMenu(row, clipList_->viewport()->mapToGlobal(
                       QPoint(rect.left() + rect.height() / 2, rect.center().y())));
}

void PopupWindow::openRowMenu(int row, const QPoint& globalPos) {
  if (row < 0 || row >= static_cast<int>(filtered_.size())) return;
  // The menu acts on the clip it was opened for, whatever a reload does to the rows meanwhile.
  const ClipRowPtr clip = filtered_[static_cast<std::size_t>(row)];
  const std::int64_t id = clip->clip.ID;
  dialogs_->OpenRowMenu(clip->clip, globalPos,
                        {.paste = [this, clip] { pasteRow(*clip, RestoreMode::kPaste); },
                         .copy = [this, clip] { pasteRow(*clip, RestoreMode::kCopyOnly); },
                         .pin = [this, id, row] { toggleFavorite(id, row); },
                         .remove = [this, id, row] { confirmDelete(id, row); }});
}

void PopupWindow::showError(const QString& text) {
  if (dialogs_) dialogs_->ShowError(text);
}

void PopupWindow::pasteRow(const ClipRowData& row, RestoreMode mode) {
  if (row.complete) {
    pasteClip(row.clip, mode);
    return;
  }
  // The row holds the beginning of a big text; the clipboard gets all of it.
  if (paste_.Pasting()) return;
  paste_.SetPasting(true);
  actions_.Run(
      kActionDeadline,
      [repo = repo_, id = row.clip.ID](const base::Context& ctx) { return repo->GetByID(ctx, id); },
      [this, mode](base::Result<domain::Clip>& full) {
        paste_.SetPasting(false);
        if (!full) {
          showError(QString::fromStdString(full.error().Message()));
          return;
        }
        pasteClip(std::move(*full), mode);
        base::GiveBackSoon();
      });
}

void PopupWindow::toggleFavorite(std::int64_t id, int /*row*/) {
  actions_.Run(
      kActionDeadline,
      [acts = clipActions_.get(), id](const base::Context& ctx) {
        return acts->TogglePinned(ctx, id);
      },
      [this, id](base::Result<bool>& pinned) { applyFavorite(id, pinned); });
}

void PopupWindow::applyFavorite(std::int64_t id, const base::Result<bool>& pinned) {
  if (!pinned) {
    showError(QString::fromStdString(pinned.error().Message()));
    return;
  }
  // allClips and filtered share their rows, so one change shows in both.
  for (auto& r : allClips_) {
    if (r->clip.ID == id) {
      r->clip.IsFavorite = *pinned;
      break;
    }
  }
  for (auto& r : filtered_) {
    if (r->clip.ID == id) {
      r->clip.IsFavorite = *pinned;
      break;
    }
  }
  SortRows(filtered_);
  SortRows(allClips_);
  refreshList();
  updateCountLabel();
}

void PopupWindow::confirmDelete(std::int64_t id, int row) {
  dialogs_->ConfirmDelete([this, id, row] { deleteClip(id, row); });
}

void PopupWindow::deleteClip(std::int64_t id, int /*row*/) {
  actions_.Run(
      kActionDeadline,
      [acts = clipActions_.get(), id](const base::Context& ctx) -> base::Result<std::string> {
        // A clip deleted meanwhile by other hands leaves the list all the same.
        if (base::Status st = acts->Delete(ctx, id);
            !st && !st.error().Is(actions::ErrNoSuchClip)) {
          return st.error();
        }
        return std::string();
      },
      [this, id](base::Result<std::string>& imagePath) { applyDelete(id, imagePath); });
}

void PopupWindow::applyDelete(std::int64_t id, const base::Result<std::string>& imagePath) {
  if (!imagePath) {
    showError(QString::fromStdString(imagePath.error().Message()));
    return;
  }
  // By id, not by the row drawn earlier: a reload may have moved the rows since.
  allClips_ = removeByID(allClips_, id);
  filtered_ = removeByID(filtered_, id);
  refreshList();
  updateCountLabel();
}

}  // namespace vellumix::ui
