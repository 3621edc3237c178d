#include "ui/popup_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "base/logger.h"
#include "base/memory.h"
#include "base/strings.h"
#include "clipboard/focus.h"
#include "clipboard/service.h"
#include "history/repository.h"
#include "platform/desktop.h"
#include "settings/store.h"
#include "ui/display.h"
#include "ui/gui_task.h"
#include "ui/notify.h"
#include "ui/paste/paste_shortcut.h"
#include "ui/paste/paste_task.h"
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
  if (big) base::ReleaseFreeMemory();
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

// Tells the popup when its native window has come on screen (the X server exposed it, which it
// does only once the window is mapped, after the window manager took it over).
class ExposeFilter : public QObject {
 public:
  ExposeFilter(PopupWindow* popup, QWindow* window) : QObject(window), popup_(popup) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
      popup_->onExposed();
    }
    return false;
  }

 private:
  PopupWindow* popup_;
};

// A message box of the popup. Qt makes a message box as wide as its text on one line, up to half
// the screen, which hides the popup it belongs to; this one wraps its text so that the box is no
// wider than the popup, and sits centred over it.
class PopupMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  bool event(QEvent* event) override {
    // QMessageBox sizes itself again on every layout request, back to one line of text; the
    // size set when it was shown stands (its text does not change while it is open).
    if (event->type() == QEvent::LayoutRequest) return QDialog::event(event);
    return QMessageBox::event(event);
  }
  void showEvent(QShowEvent* event) override {
    // The base class sizes the box here, before it is mapped; the width is set right after.
    QMessageBox::showEvent(event);
    auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (label == nullptr || layout() == nullptr || width() <= kPopupWidth) return;
    label->setWordWrap(true);
    layout()->activate();
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kPopupWidth)
                                                     : layout()->totalMinimumSize().height();
    setFixedSize(kPopupWidth, height);
    if (QWidget* over = parentWidget()) {
      const QRect frame = over->frameGeometry();
      move(frame.center().x() - kPopupWidth / 2, frame.center().y() - height / 2);
    }
  }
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
    : app_(app), clipSvc_(clipSvc), repo_(repo) {}

PopupWindow::~PopupWindow() {
  listenCancel_();
  if (listener_.joinable()) listener_.join();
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

void PopupWindow::SetPasteHotkeyHook(hotkeys::HotkeyManager* manager, hotkeys::Shortcut shortcut,
                                     hotkeys::Callback handler) {
  std::lock_guard<std::mutex> g(hookMu_);
  if (manager == nullptr || !handler) {
    pasteHotkeyHotkeyMgr_ = nullptr;
    pasteHotkeyShortcut_ = {};
    pasteHotkeyHandler_ = nullptr;
    return;
  }
  pasteHotkeyHotkeyMgr_ = manager;
  pasteHotkeyShortcut_ = std::move(shortcut);
  pasteHotkeyHandler_ = std::move(handler);
}

void PopupWindow::StartListening(const base::Context& ctx) {
  auto [listenCtx, cancel] = base::Context::WithCancel(ctx);
  listenCancel_ = cancel;
  listener_ = std::jthread([this, listenCtx = listenCtx] {
    while (clipChanged_.Pop(listenCtx).has_value()) {
      // A hidden popup keeps no rows; its next show loads them.
      post(this, [this] {
        if (built_ && win_ && win_->isVisible()) {
          loadClips();
        } else {
          base::Logger::Default()->Debug(
              "popup: history changed while hidden; loaded at the next show");
        }
      });
    }
    base::Logger::Default()->Debug("popup: change listener stopped");
  });
}

void PopupWindow::NotifyClipChanged() { (void)clipChanged_.TryPush(0); }

QWidget* PopupWindow::window() const { return win_.get(); }

std::string PopupWindow::PreviousWindowID() const {
  std::lock_guard<std::mutex> g(hookMu_);
  return previousWindowID_;
}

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
  if (auto id = clipboard::CaptureActiveWindowID()) {
    std::lock_guard<std::mutex> g(hookMu_);
    // A second press of the shortcut while the popup is active must not make the popup its own
    // paste target.
    if (ownWindowID_.empty() || *id != ownWindowID_) previousWindowID_ = *id;
  }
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
  cancelWholeSearch();
  setStatus(QString::fromUtf8(kLoadingText));
  // Keys pressed before the rows are there wait for them (see handleKey).
  loadPending_ = true;
  loadClips();
  showAt(p);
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
  ++loadGeneration_;
  loadPending_ = false;
  deferredKeys_.clear();
  allClips_.clear();
  filtered_.clear();
  refreshList();
  base::ReleaseFreeMemory();
}

void PopupWindow::build() {
  win_ = std::make_unique<PopupWidget>(this);
  // A popup, not an application window: a title and a close button only (no maximise or
  // minimise on a fixed-size window), kept above the window it was opened over.
  win_->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  win_->setWindowTitle(QStringLiteral("Vellumix"));
  win_->setFixedSize(kPopupWidth, kPopupHeight);
  (void)win_->winId();  // the native window, to watch its exposure
  win_->windowHandle()->installEventFilter(new ExposeFilter(this, win_->windowHandle()));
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
  // The popup goes away when the user turns to another application. The application stays
  // active while the focus moves among its own windows (the delete confirmation, an error).
  // The focus passes through no window at all on its way from the popup to its dialog, so the
  // decision waits for the hand-over to settle.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState st) {
    if (st == Qt::ApplicationActive) {
      // The focus came back while the popup was waiting for it: decided now, not at the end of
      // the hand-over.
      if (focusWaitingShows_) {
        const std::uint64_t shows = *focusWaitingShows_;
        focusWaitingShows_.reset();
        ++focusWaits_;
        focusSettled(shows);
      }
      return;
    }
    if (!win_ || !win_->isVisible()) return;
    base::Logger::Default()->Debug("popup: focus left the application");
    // A show meanwhile starts afresh: its window has yet to receive the focus.
    QTimer::singleShot(kFocusSettle, this, [this, shows = shows_] { focusSettled(shows); });
  });
  built_ = true;
}

void PopupWindow::startFocusHandOver() {
  focusHandOverBy_ = std::chrono::steady_clock::now() + focusHandOver_;
}

void PopupWindow::focusSettled(std::uint64_t shows) {
  const auto settled = [](const char* outcome) {
    base::Logger::Default()->Debug("popup: focus settled", {{"outcome", outcome}});
  };
  if (shows != shows_) return settled("shown again");
  if (!win_ || !win_->isVisible()) return settled("closed");
  if (QGuiApplication::applicationState() == Qt::ApplicationActive ||
      QApplication::activeWindow() != nullptr) {
    return settled("kept");
  }
  const auto now = std::chrono::steady_clock::now();
  if (focusHandOverBy_ && now < *focusHandOverBy_) {
    settled("waiting");
    focusWaitingShows_ = shows;
    QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(*focusHandOverBy_ - now), this,
                       [this, shows, wait = ++focusWaits_] {
                         if (wait != focusWaits_) return;  // decided when the focus came back
                         focusWaitingShows_.reset();
                         focusSettled(shows);
                       });
    return;
  }
  settled("hidden");
  Hide();
}

// --- Placement ----------------------------------------------------------------------------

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
  return readBoolSetting(ctx, "popup_mouse_tracking", true);
}

bool PopupWindow::readVimNavigationSetting(const base::Context& ctx) {
  return readBoolSetting(ctx, "vim_navigation", false);
}

void PopupWindow::showAt(Point p) {
  const bool wasVisible = win_->isVisible();
  ++shows_;
  // The window manager has yet to map and focus the window.
  startFocusHandOver();
  win_->move(static_cast<int>(p.x), static_cast<int>(p.y));
  const auto window = static_cast<std::uint32_t>(win_->winId());
  // Off the task bar and the pager: written on the window before it is mapped, and asked of the
  // window manager once it manages the window (below).
  platform::Current().SkipTaskbar(window);
  win_->show();
  win_->raise();
  win_->activateWindow();
  win_->setFocus();
  const std::string id = std::to_string(window);
  {
    std::lock_guard<std::mutex> g(hookMu_);
    ownWindowID_ = id;
  }
  // Window managers place a newly mapped window themselves, and a position given before the map
  // is taken for the frame on the first show but for the client area on later ones; once the
  // window is on screen (exposed after the show), the frame is moved where it belongs,
  // addressing the popup by its own id. A window already on screen is moved at once.
  pendingMove_ = p;
  if (wasVisible) onExposed();
}

void PopupWindow::onExposed() {
  if (!pendingMove_ || !win_) return;
  const Point p = *pendingMove_;
  pendingMove_.reset();
  base::Logger::Default()->Debug("popup mapped");
  const auto window = static_cast<std::uint32_t>(win_->winId());
  // Some window managers map a window before they have finished taking it over and ignore a move
  // meanwhile, so the move is asked again a moment later; a second move to the same place changes
  // nothing.
  tasks_.Spawn([window, x = p.x, y = p.y](const base::Context& ctx) {
    moveWindow(std::to_string(window), x, y);
    platform::Current().SkipTaskbar(window);
    if (!base::SleepFor(ctx, kMoveAgainDelay)) return;
    moveWindow(std::to_string(window), x, y);
    platform::Current().SkipTaskbar(window);
  });
}

// --- Work off the GUI thread -------------------------------------------------------------

int PopupWindow::ActionsRunning() const { return actions_.Running(); }

int PopupWindow::TasksRunning() const { return tasks_.Running(); }

// --- Loading ------------------------------------------------------------------------------

// Every load reads the recent history: a typed query filters it on the GUI thread (applyQuery),
// so that what a reload shows is exactly what typing the same query shows, and an emptied query
// finds the whole history again.
void PopupWindow::loadClips() {
  // Loads may overlap (a show and a change of the history); only the newest one is applied, so a
  // slow older load that ends last never replaces newer rows.
  const std::uint64_t generation = ++loadGeneration_;
  tasks_.Spawn([this, repo = repo_, thumbHeight = thumbHeight_,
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
        setStatus(text);
        loadPending_ = false;
        replayDeferredKeys();
        emit LoadApplied();
      });
      return;
    }
    ClipRows rows = makeRows(ctx, *repo, std::move(*result), thumbHeight);
    cancel();
    SortRows(rows);
    post(this, [this, rows = std::move(rows), generation]() mutable {
      if (staleLoad(generation)) return;
      applyLoad(std::move(rows));
    });
  });
}

bool PopupWindow::staleLoad(std::uint64_t generation) const {
  if (generation == loadGeneration_) return false;
  base::Logger::Default()->Debug("popup: stale load dropped");
  return true;
}

// The loaded rows are filtered at once; the full-text index then finds the matches among the
// whole history, which the list shows after the loaded ones. Each query gets a generation: a
// newer keystroke cancels the older search, and a result that is no longer the newest (one that
// finished just as it was cancelled) is dropped.
void PopupWindow::searchWholeHistory() {
  cancelWholeSearch();
  if (!listFollowsQuery_ || base::TrimSpace(query_).empty()) return;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> g(searchMu_);
    generation = searchGeneration_;
  }
  tasks_.Spawn([this, repo = repo_, query = query_, generation,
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
      applyWholeSearch(generation, std::move(rows));
    });
  });
}

void PopupWindow::cancelWholeSearch() {
  std::lock_guard<std::mutex> g(searchMu_);
  ++searchGeneration_;
  searchCancel_();
  searchCancel_ = {};
}

void PopupWindow::applyWholeSearch(std::uint64_t generation, ClipRows found) {
  bool current = false;
  {
    std::lock_guard<std::mutex> g(searchMu_);
    current = generation == searchGeneration_;
  }
  if (!current || !listFollowsQuery_) {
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
       {"query_chars", static_cast<std::int64_t>(base::DecodeUTF8(query_).size())}});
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
  loadPending_ = false;
  replayDeferredKeys();
  emit LoadApplied();
}

void PopupWindow::filterRows() {
  if (!listFollowsQuery_ || query_.empty()) {
    filtered_ = allClips_;
    return;
  }
  const std::string needle = LowerForSearch(query_);
  ClipRows rows;
  for (const auto& r : allClips_) {
    if (r->lower.find(needle) != std::string::npos) rows.push_back(r);
  }
  filtered_ = std::move(rows);
}

void PopupWindow::updateStatus() {
  if (!filtered_.empty()) {
    setStatus({});
  } else if (listFollowsQuery_ && !base::TrimSpace(query_).empty()) {
    setStatus(QStringLiteral("No results for ") + QString::fromStdString(base::Quote(query_)));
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

void PopupWindow::handleKey(const std::string& key) {
  // Keys that come while a J or K waits for its setting, or while the rows of this show are
  // being loaded, follow in the order pressed.
  if (vimKeyPending_ || loadPending_) {
    deferredKeys_.push_back({key, 0});
    base::Logger::Default()->Debug("popup: key held for the rows", {{"key", key}});
    return;
  }
  if (key == "J" || key == "K") {
    // The setting is read at every press, before the mode counts; in search mode the answer
    // changes nothing (the letter is typed), so it is not asked for.
    if (searchMode_) return;
    vimKeyPending_ = true;
    const int step = key == "J" ? +1 : -1;
    actions_.Run(
        kActionDeadline, [this](const base::Context& ctx) { return readVimNavigationSetting(ctx); },
        [this, step](bool vim) {
          vimKeyPending_ = false;
          if (vim && !searchMode_) handleArrow(step);
          replayDeferredKeys();
        });
    return;
  }
  if (key == "/") {
    if (!searchMode_) enterSearchMode();
  } else if (key == "Up") {
    handleArrow(-1);
  } else if (key == "Down") {
    handleArrow(+1);
  } else if (key == "Return" || key == "KP_Enter") {
    handleEnter();
  } else if (key == "Menu") {
    openSelectedRowMenu();
  } else if (key == "Escape") {
    if (searchMode_) {
      exitSearchMode(false);
      base::Logger::Default()->Debug("popup: search mode left");
    } else {
      Hide();
    }
  } else if (key == "BackSpace" || key == "Delete") {
    if (searchMode_ && !query_.empty()) {
      popQueryRune();
      applyQuery();
    }
  }
}

void PopupWindow::replayDeferredKeys() {
  while (!deferredKeys_.empty() && !vimKeyPending_ && !loadPending_) {
    const DeferredKey next = std::move(deferredKeys_.front());
    deferredKeys_.pop_front();
    if (next.rune != 0) {
      handleTypedRune(next.rune);
    } else {
      handleKey(next.key);
    }
  }
}

void PopupWindow::handleTypedRune(char32_t rune) {
  if (vimKeyPending_ || loadPending_) {
    deferredKeys_.push_back({{}, rune});
    return;
  }
  if (!searchMode_ || rune < 32 || rune == 127) return;
  if (suppressSlashRune_) {
    suppressSlashRune_ = false;
    if (rune == U'/') {
      updateSearchBar();
      return;
    }
  }
  base::AppendUTF8(query_, rune);
  applyQuery();
}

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

void PopupWindow::enterSearchMode() {
  suppressSlashRune_ = true;
  searchMode_ = true;
  updateSearchBar();
}

void PopupWindow::exitSearchMode(bool clearQuery) {
  searchMode_ = false;
  if (clearQuery) query_.clear();
  updateSearchBar();
  if (!clearQuery && !query_.empty()) {
    applyQuery();
    return;
  }
  listFollowsQuery_ = false;
  cancelWholeSearch();
  filtered_ = allClips_;
  selectedID_ = -1;
  refreshList();
  updateStatus();
  updateCountLabel();
}

void PopupWindow::popQueryRune() {
  if (query_.empty()) return;
  auto runes = base::DecodeUTF8(query_);
  runes.pop_back();
  query_.clear();
  for (char32_t r : runes) base::AppendUTF8(query_, r);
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
  if (searchMode_) {
    searchBar_->setText(QStringLiteral("/") + QString::fromStdString(query_));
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
  auto* menu = new QMenu(win_.get());
  menu->setObjectName(QStringLiteral("rowMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto add = [&](const char* name, const char* text, auto fn) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    action->setObjectName(QString::fromUtf8(name));
    connect(action, &QAction::triggered, this, fn);
  };
  add("pasteAction", kMenuPasteText, [this, clip] { pasteRow(*clip, RestoreMode::kPaste); });
  add("copyAction", kMenuCopyText, [this, clip] { pasteRow(*clip, RestoreMode::kCopyOnly); });
  menu->addSeparator();
  add("pinAction", clip->clip.IsFavorite ? kMenuUnpinText : kMenuPinText,
      [this, id, row] { toggleFavorite(id, row); });
  add("deleteAction", kMenuDeleteText, [this, id, row] { confirmDelete(id, row); });
  base::Logger::Default()->Debug("popup: row menu opened", {{"clip_id", id}});
  menu->popup(globalPos);
}

void PopupWindow::showError(const QString& text) {
  base::Logger::Default()->Warn("popup: error shown", {{"error", text.toStdString()}});
  auto* box = new PopupMessageBox(QMessageBox::Critical, QStringLiteral("Error"), text,
                                  QMessageBox::Ok, win_.get());
  box->setObjectName(QStringLiteral("errorDialog"));
  box->setTextFormat(Qt::PlainText);
  openOverPopup(box);
}

void PopupWindow::openOverPopup(QMessageBox* box) {
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  // When the dialog goes, window managers hand the focus to a window of their choosing, and
  // some never choose a popup kept off the task bar: the popup asks for the focus back itself,
  // so that its keys (Escape above all) keep working.
  connect(box, &QMessageBox::finished, this, [this] {
    if (win_ && win_->isVisible()) {
      startFocusHandOver();
      win_->raise();
      win_->activateWindow();
    }
  });
  startFocusHandOver();
  box->open();
}

void PopupWindow::pasteRow(const ClipRowData& row, RestoreMode mode) {
  if (row.complete) {
    pasteClip(row.clip, mode);
    return;
  }
  // The row holds the beginning of a big text; the clipboard gets all of it.
  if (pasting_) return;
  pasting_ = true;
  actions_.Run(
      kActionDeadline,
      [repo = repo_, id = row.clip.ID](const base::Context& ctx) { return repo->GetByID(ctx, id); },
      [this, mode](base::Result<domain::Clip>& full) {
        pasting_ = false;
        if (!full) {
          showError(QString::fromStdString(full.error().Message()));
          return;
        }
        pasteClip(std::move(*full), mode);
        base::ReleaseFreeMemory();
      });
}

void PopupWindow::pasteClip(domain::Clip clip, RestoreMode mode) {
  // One paste at a time: a second Enter or click while the clipboard is being written is ignored.
  if (pasting_) return;
  pasting_ = true;
  struct Restored {
    base::Status status;
    bool autoPaste = false;
  };
  actions_.Run(
      kActionDeadline,
      [svc = clipSvc_, clip, mode](const base::Context& ctx) {
        Restored r{svc->RestoreClip(ctx, clip)};
        if (r.status && mode == RestoreMode::kPaste) r.autoPaste = svc->IsAutoPasteEnabled(ctx);
        return r;
      },
      // A copy: the arguments' order of evaluation is unspecified, so nothing is moved out of
      // `clip` while the task above may still be copying it.
      [this, clip, mode, shows = shows_](Restored& r) mutable {
        pasting_ = false;
        if (!r.status) {
          showError(QString::fromStdString(r.status.error().Message()));
          return;
        }
        // Shown again (the shortcut pressed) while the clipboard was being written: the user
        // asked for the popup, which stays, and nothing is pasted over it.
        if (shows != shows_) {
          base::Logger::Default()->Debug("popup: shown again during a restore; kept");
          return;
        }
        Hide();
        if (mode == RestoreMode::kCopyOnly) {
          base::Logger::Default()->Debug("popup: clip copied without pasting",
                                         {{"clip_id", clip.ID}});
          return;
        }
        if (!r.autoPaste) return;
        base::Logger::Default()->Debug("pasteClip: auto-paste path entered",
                                       {{"clip_type", clip.Type.String()},
                                        {"clip_id", clip.ID},
                                        {"previous_window_id", PreviousWindowID()}});
        tasks_.Spawn([this, clip = std::move(clip)](const base::Context& taskCtx) {
          pasteTask(taskCtx, clip);
        });
      });
}

void PopupWindow::pasteTask(const base::Context& ctx, const domain::Clip& clip) {
  std::string previous;
  PasteHotkeyHook hook;
  {
    std::lock_guard<std::mutex> g(hookMu_);
    previous = previousWindowID_;
    hook = {pasteHotkeyHotkeyMgr_, pasteHotkeyShortcut_, pasteHotkeyHandler_};
  }
  const PasteSteps steps =
      NewPasteSteps([](const std::string& body) { SendNotification("Vellumix", body); });
  RunPasteTask(ctx, clip, previous, hook, steps, tasks_);
}

void PopupWindow::toggleFavorite(std::int64_t id, int /*row*/) {
  actions_.Run(
      kActionDeadline,
      [repo = repo_, id](const base::Context& ctx) { return repo->ToggleFavorite(ctx, id); },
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
  auto* box = new PopupMessageBox(QMessageBox::Question, QString::fromUtf8(kDeleteTitle),
                                  QString::fromUtf8(kDeleteMessage),
                                  QMessageBox::Yes | QMessageBox::No, win_.get());
  box->setObjectName(QStringLiteral("confirmDeleteDialog"));
  box->setDefaultButton(QMessageBox::No);
  connect(box, &QMessageBox::finished, this, [this, id, row](int result) {
    if (result == QMessageBox::Yes) deleteClip(id, row);
  });
  openOverPopup(box);
}

void PopupWindow::deleteClip(std::int64_t id, int /*row*/) {
  actions_.Run(
      kActionDeadline,
      [repo = repo_, id](const base::Context& ctx) { return repo->Delete(ctx, id); },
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
  if (!imagePath->empty()) clipSvc_->SweepImages();
  clipSvc_->ForgetDeleted();
  refreshList();
  updateCountLabel();
}

}  // namespace vellumix::ui
