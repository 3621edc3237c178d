#pragma once
// A popup over a real database in a temporary directory, a real repository, settings store,
// image store and clipboard service (not started) whose Reader records what is written, with
// fake xdotool / xrandr first on PATH that log their arguments, and the tools as the desktop (so no
// real display is ever touched). Widget tests drive it with Qt Test on the offscreen platform.

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <QAbstractItemModel>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/logger.h"
#include "clipboard/reader.h"
#include "clipboard/service.h"
#include "database/database.h"
#include "domain/clip.h"
#include "hash/hash.h"
#include "history/repository.h"
#include "images/storage.h"
#include "platform/desktop.h"
#include "settings/store.h"
#include "support/gate.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "ui/clip_list.h"
#include "ui/popup_window.h"

namespace vellumix::ui::testing {

// Records every write; fails them while `fail` is set.
class RecordingReader : public clipboard::Reader {
 public:
  base::Result<std::string> ReadText() override { return std::string(); }
  void Stop() override {}
  base::Status WriteImage(std::string_view png) override {
    std::lock_guard<std::mutex> g(mu);
    if (fail) return base::Error("clipboard: write image: xclip: exit status 1");
    images.emplace_back(png);
    return base::Ok();
  }
  base::Status WriteText(std::string_view text) override {
    if (beforeWrite) beforeWrite();
    std::lock_guard<std::mutex> g(mu);
    if (fail) return base::Error("clipboard: write text: xclip: exit status 1");
    texts.emplace_back(text);
    return base::Ok();
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> g(mu);
    return texts;
  }

  std::mutex mu;
  bool fail = false;
  // Runs on the writing thread before a text is written (set before the write).
  std::function<void()> beforeWrite;
  std::vector<std::string> texts;
  std::vector<std::string> images;
};

// The real repository, whose list operations can be made to fail or to wait.
class SwitchableRepository : public history::Repository {
 public:
  using history::Repository::Repository;
  base::Result<std::vector<history::ClipHead>> RecentHeads(const base::Context& ctx,
                                                           std::int64_t limit,
                                                           std::size_t maxBytes) override {
    if (failLoads) return base::Error("history: recent: query: disk I/O error");
    // The list is read first and handed back only when the hook returns: a load that is slow
    // after it has read the history.
    auto heads = history::Repository::RecentHeads(ctx, limit, maxBytes);
    if (onRecent) onRecent(ctx);
    return heads;
  }
  base::Result<std::vector<history::ClipHead>> SearchHeads(const base::Context& ctx,
                                                           std::string_view query,
                                                           std::int64_t limit,
                                                           std::size_t maxBytes) override {
    ++searches;
    if (failLoads) return base::Error("history: search: query: disk I/O error");
    // A hook may hold the search back and hand it the context it runs under.
    if (onSearch) {
      return history::Repository::SearchHeads(onSearch(ctx, query), query, limit, maxBytes);
    }
    return history::Repository::SearchHeads(ctx, query, limit, maxBytes);
  }
  base::Result<bool> ToggleFavorite(const base::Context& ctx, std::int64_t id) override {
    if (failActions) return base::Error("history: toggle favorite id=1: database is locked");
    if (onAction) onAction(ctx);
    return history::Repository::ToggleFavorite(ctx, id);
  }
  base::Result<std::string> Delete(const base::Context& ctx, std::int64_t id) override {
    if (failActions) return base::Error("history: delete: exec id=1: database is locked");
    if (onAction) onAction(ctx);
    return history::Repository::Delete(ctx, id);
  }
  base::Result<domain::Clip> GetByID(const base::Context& ctx, std::int64_t id) override {
    if (onAction) onAction(ctx);
    return history::Repository::GetByID(ctx, id);
  }
  std::atomic<bool> failLoads{false};
  std::atomic<bool> failActions{false};
  std::atomic<int> searches{0};
  // Set before the popup searches; called on the search's task.
  std::function<base::Context(const base::Context&, std::string_view)> onSearch;
  // Set before the popup loads, or before it pins, deletes or reads a whole clip; called on the
  // popup's task, which waits for it to return.
  std::function<void(const base::Context&)> onRecent;
  std::function<void(const base::Context&)> onAction;
};

using ::vellumix::testing::Gate;

// How far apart two colours are, channel by channel.
inline int ColorDistance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
         std::abs(qBlue(a) - qBlue(b));
}

// The shapes drawn in the right half of a row, found in the pixels: `shot` is the list's viewport
// as painted (device pixels), `band` the row's rectangle (logical; only its top and bottom are
// used). The groups of columns whose pixels in the band stand out from the row's background at
// its left edge, as logical rectangles, left to right; the last two are the pin and delete icons.
inline std::vector<QRect> DrawnIcons(const QImage& shot, const QRect& band) {
  const qreal dpr = shot.devicePixelRatio();
  const int top = static_cast<int>(std::ceil(band.top() * dpr)) + 1;
  const int bottom = static_cast<int>(std::floor((band.bottom() + 1) * dpr)) - 2;
  const QRgb background = shot.pixel(1, (top + bottom) / 2);
  const int maxGap = static_cast<int>(3 * dpr);
  std::vector<QRect> icons;
  int start = -1;
  int last = -1;
  int yMin = 0;
  int yMax = 0;
  auto close = [&] {
    const QRectF device(QPointF(start, yMin), QPointF(last + 1, yMax + 1));
    icons.push_back(QRectF(device.topLeft() / dpr, device.size() / dpr).toRect());
    start = -1;
  };
  for (int x = shot.width() / 2; x < shot.width(); ++x) {
    int lo = -1;
    int hi = -1;
    for (int y = top; y <= bottom; ++y) {
      if (ColorDistance(shot.pixel(x, y), background) <= 90) continue;
      if (lo < 0) lo = y;
      hi = y;
    }
    if (lo >= 0) {
      if (start < 0) {
        start = x;
        yMin = lo;
        yMax = hi;
      }
      yMin = std::min(yMin, lo);
      yMax = std::max(yMax, hi);
      last = x;
    } else if (start >= 0 && x - last > maxGap) {
      close();
    }
  }
  if (start >= 0) close();
  return icons;
}

class PopupFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    oldPath_ = base::Getenv("PATH");
    const std::string tools = dir_.File("bin");
    ::mkdir(tools.c_str(), 0755);
    writeTool("xdotool", R"(log="$(dirname "$0")/../xdotool.log"
echo "$*" >> "$log"
case "$1" in
  getactivewindow)
    if [ "$2" = windowmove ]; then exit 0; fi
    f="$(dirname "$0")/../active"; [ -f "$f" ] && cat "$f" && exit 0; exit 1 ;;
  getmouselocation) echo X=100; echo Y=100; echo SCREEN=0 ;;
  windowactivate) f="$(dirname "$0")/../activate_fails"; [ -f "$f" ] && { echo "no such window" >&2; exit 1; }; exit 0 ;;
  getwindowfocus) exit 1 ;;
  *) exit 0 ;;
esac)");
    writeTool("xrandr", "echo 'screen connected 1920x1080+0+0 0mm x 0mm'");
    setenv("PATH", (tools + ":/usr/bin:/bin").c_str(), 1);
    // The desktop is the tools alone, whatever the session: every window call reaches the fakes.
    platform::SetForTesting(platform::NewToolsDesktop());

    log_ = std::make_shared<base::Logger>(base::Level::Debug, [this](std::string_view line) {
      std::lock_guard<std::mutex> g(logMu_);
      logLines_.emplace_back(line);
    });
    previousLog_ = base::Logger::Default();
    base::Logger::SetDefault(log_);

    db_ = std::move(database::Database::Open(dir_.File("vellumix.db"), log_).value());
    repo_ = std::make_unique<SwitchableRepository>(*db_, log_);
    settings_ = std::make_unique<settings::Service>(*db_, log_);
    images_ = std::move(images::Storage::newStorage(dir_.File("images"), log_).value());
    reader_ = std::make_shared<RecordingReader>();
    svc_ = clipboard::NewService(reader_, repo_.get(), images_.get(), settings_.get(), log_);
    popup_ = NewPopupWindow(qApp, svc_.get(), repo_.get());
    popup_->SetSettingsService(settings_.get());
  }

  // Replaces the service by a running one (its monitor sees an empty clipboard and never reads
  // the real one), so that requests to it, such as the image sweep, are carried out.
  void useRunningService() {
    popup_.reset();
    svc_.reset();
    clipboard::ServiceOptions options;
    options.monitor.probe = [] { return clipboard::ClipboardTargets{}; };
    options.monitor.readImage = []() -> base::Result<std::string> { return base::Error("none"); };
    options.monitor.openWatch = nullptr;
    svc_ =
        clipboard::NewService(reader_, repo_.get(), images_.get(), settings_.get(), log_, options);
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    svcCancel_ = cancel;
    svc_->Start(ctx);
    popup_ = NewPopupWindow(qApp, svc_.get(), repo_.get());
    popup_->SetSettingsService(settings_.get());
  }

  void TearDown() override {
    closeDialogs();
    popup_.reset();
    svcCancel_();
    svc_.reset();
    images_.reset();
    settings_.reset();
    repo_.reset();
    db_.reset();
    base::Logger::SetDefault(previousLog_);
    platform::SetForTesting(nullptr);
    setenv("PATH", oldPath_.c_str(), 1);
  }

  void writeTool(const std::string& name, const std::string& body) {
    const std::string path = dir_.File("bin/" + name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  void writeFile(const std::string& name, const std::string& text) {
    std::ofstream(dir_.File(name)) << text;
  }
  std::string readFile(const std::string& name) {
    std::ifstream in(dir_.File(name));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Stores a text clip copied `age` ago; returns its id.
  std::int64_t addText(const std::string& text, std::chrono::seconds age = std::chrono::seconds(0),
                       bool pinned = false) {
    domain::Clip c = domain::NewTextClip(text, hash::String(text));
    c.CreatedAt = domain::Time::FromSysTime(std::chrono::time_point_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now() - age));
    auto id = repo_->Insert(base::Context::Background(), c);
    EXPECT_TRUE(id.has_value());
    if (pinned) {
      EXPECT_TRUE(repo_->ToggleFavorite(base::Context::Background(), *id).has_value());
    }
    return *id;
  }
  // Stores an image clip whose files are written by the image store; returns its id.
  std::int64_t addImage(const QImage& image, std::chrono::seconds age = std::chrono::seconds(0));

  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(settings_->Set(base::Context::Background(), key, value).has_value());
  }

  // Processes events until `pred` holds or `timeout` passes.
  static bool waitFor(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return static_cast<bool>(::vellumix::testing::WaitUntil(pred, timeout));
  }

  // Shows the popup and waits until the load has been applied.
  void showAndLoad() {
    QSignalSpy loaded(popup_.get(), &PopupWindow::LoadApplied);
    popup_->Show();
    ASSERT_TRUE(waitFor([&] { return loaded.count() > 0; }));
    ASSERT_TRUE(win()->isVisible());
  }
  // Waits for the next load to be applied.
  bool waitForLoad(const std::function<void()>& trigger) {
    QSignalSpy loaded(popup_.get(), &PopupWindow::LoadApplied);
    trigger();
    return waitFor([&] { return loaded.count() > 0; });
  }

  QWidget* win() { return popup_->window(); }
  QListView* list() { return win()->findChild<QListView*>("clipList"); }
  QString label(const char* name) {
    auto* l = win() != nullptr ? win()->findChild<QLabel*>(name) : nullptr;
    return l != nullptr ? l->text() : QString();
  }
  bool labelVisible(const char* name) {
    auto* l = win()->findChild<QLabel*>(name);
    return l != nullptr && l->isVisibleTo(win());
  }
  QString status() { return labelVisible("statusLabel") ? label("statusLabel") : QString(); }
  QString count() { return label("countLabel"); }
  QString searchBar() { return labelVisible("searchBar") ? label("searchBar") : QString(); }

  // The previews of the rows, in list order.
  std::vector<std::string> previews() {
    std::vector<std::string> out;
    auto* m = list()->model();
    for (int r = 0; r < m->rowCount(); ++r) {
      out.push_back(m->data(m->index(r, 0), Qt::DisplayRole).toString().toStdString());
    }
    return out;
  }
  std::vector<qint64> ids() {
    std::vector<qint64> out;
    auto* m = list()->model();
    for (int r = 0; r < m->rowCount(); ++r) {
      out.push_back(m->data(m->index(r, 0), ClipListModel::kClipIDRole).toLongLong());
    }
    return out;
  }
  int selectedRow() {
    const auto rows = list()->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
  }

  // Presses a key and waits until what it started off the GUI thread has come back.
  void key(Qt::Key k, const QString& text = {}, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    sendKey(k, text, mods);
    settle();
  }
  // Presses a key and returns at once.
  void sendKey(Qt::Key k, const QString& text = {}, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, k, mods, text);
    QApplication::sendEvent(win(), &press);
    QKeyEvent release(QEvent::KeyRelease, k, mods, text);
    QApplication::sendEvent(win(), &release);
  }
  // Waits until every action the popup runs off the GUI thread has been applied.
  void settle() {
    EXPECT_TRUE(waitFor([&] { return popup_->ActionsRunning() == 0; }))
        << "an action never came back to the GUI thread";
  }
  // Types printable text as a keyboard would: one key event per character, carrying it.
  void type(const QString& text) {
    for (QChar ch : text) {
      const QChar up = ch.toUpper();
      Qt::Key k = Qt::Key_unknown;
      if (ch == '/') {
        k = Qt::Key_Slash;
      } else if (up.unicode() >= 'A' && up.unicode() <= 'Z') {
        k = static_cast<Qt::Key>(up.unicode());
      } else if (up.unicode() < 0x100) {
        k = static_cast<Qt::Key>(up.unicode());
      }
      key(k, QString(ch), ch.isUpper() ? Qt::ShiftModifier : Qt::NoModifier);
    }
  }

  QMessageBox* dialog(const char* name) {
    QMessageBox* box = nullptr;
    waitFor(
        [&] {
          box = win()->findChild<QMessageBox*>(name);
          return box != nullptr && box->isVisible();
        },
        std::chrono::seconds(2));
    return box;
  }
  void closeDialogs() {
    if (popup_ == nullptr || win() == nullptr) return;
    for (auto* box : win()->findChildren<QMessageBox*>()) box->done(QMessageBox::Cancel);
    QApplication::processEvents();
  }

  // Where a row is painted (its buttons with it).
  QRect rowRect(int row) {
    return static_cast<ClipListView*>(list())->PaintedRect(list()->model()->index(row, 0));
  }

  std::vector<std::string> logLines() {
    std::lock_guard<std::mutex> g(logMu_);
    return logLines_;
  }
  // The msg of every log line holding `fragment`, in order.
  std::vector<std::string> logMessages(const std::string& fragment) {
    std::vector<std::string> out;
    for (const auto& l : logLines()) {
      if (l.find(fragment) == std::string::npos) continue;
      const auto at = l.find("msg=");
      if (at == std::string::npos) continue;
      std::string rest = l.substr(at + 4);
      if (!rest.empty() && rest[0] == '"') {
        out.push_back(rest.substr(1, rest.find('"', 1) - 1));
      } else {
        out.push_back(rest.substr(0, rest.find(' ')));
      }
    }
    return out;
  }

  vellumix::testing::TempDir dir_;
  std::string oldPath_;
  std::shared_ptr<base::Logger> log_;
  std::shared_ptr<base::Logger> previousLog_;
  std::mutex logMu_;
  std::vector<std::string> logLines_;
  std::unique_ptr<database::Database> db_;
  std::unique_ptr<SwitchableRepository> repo_;
  std::unique_ptr<settings::Service> settings_;
  std::unique_ptr<images::Storage> images_;
  std::shared_ptr<RecordingReader> reader_;
  std::unique_ptr<clipboard::Service> svc_;
  base::CancelFunc svcCancel_;
  std::unique_ptr<PopupWindow> popup_;
};

inline std::int64_t PopupFixture::addImage(const QImage& image, std::chrono::seconds age) {
  QByteArray png;
  {
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    image.save(&buf, "PNG");
  }
  const std::string bytes(png.constData(), static_cast<std::size_t>(png.size()));
  domain::Clip c;
  c.Type = domain::ClipType::Image();
  c.Hash = hash::Bytes(bytes);
  c.CreatedAt = domain::Time::FromSysTime(std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now() - age));
  auto id = repo_->Insert(base::Context::Background(), c);
  EXPECT_TRUE(id.has_value());
  auto path = images_->Save(*id, bytes);
  EXPECT_TRUE(path.has_value());
  EXPECT_TRUE(repo_->UpdateImagePath(base::Context::Background(), *id, *path).has_value());
  return *id;
}

}  // namespace vellumix::ui::testing
