// The history popup's speed, over a real database of 200 text clips of up to 2,000 characters:
//   BM_ShowToFirstPaint   Show() to the first painted frame of the list holding the 200 clips
//                         (the external placement tools are kept off PATH here, so they cost
//                         nothing; BM_PlacementTools measures them apart on a real display).
//   BM_SearchKeystroke    one typed character of the search filter over the 200 loaded clips
//                         (/with_paint: including the synchronous repaint of the list).
//   BM_ScrollFrames       the list scrolled from top to bottom one row per frame, each frame
//                         painted synchronously; counters give the median and worst frame.
//   BM_PlacementTools     xdotool + xrandr + the active-window capture, on $DISPLAY (skipped
//                         without one).
// The platform is offscreen unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/logger.h"
#include "clipboard/focus.h"
#include "clipboard/reader.h"
#include "clipboard/service.h"
#include "database/database.h"
#include "domain/clip.h"
#include "hash/hash.h"
#include "history/repository.h"
#include "images/storage.h"
#include "settings/store.h"
#include "ui/placement.h"
#include "ui/popup_window.h"

namespace {

using namespace vellumix;

class NullReader : public clipboard::Reader {
 public:
  base::Result<std::string> ReadText() override { return std::string(); }
  void Stop() override {}
  base::Status WriteImage(std::string_view) override { return base::Ok(); }
  base::Status WriteText(std::string_view) override { return base::Ok(); }
};

// Watches the list's viewport for painted frames.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

struct World {
  std::string dir;
  std::string oldPath;
  std::shared_ptr<base::Logger> log;
  std::unique_ptr<database::Database> db;
  std::unique_ptr<history::Repository> repo;
  std::unique_ptr<settings::Service> settings;
  std::unique_ptr<images::Storage> images;
  std::unique_ptr<clipboard::Service> svc;
  std::unique_ptr<ui::PopupWindow> popup;

  World() {
    char tmpl[] = "/tmp/vx-popup-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    log = std::make_shared<base::Logger>(base::Level::Error);
    base::Logger::SetDefault(log);
    db = std::move(database::Database::Open(dir + "/vellumix.db", log).value());
    repo = std::make_unique<history::Repository>(*db, log);
    settings = std::make_unique<settings::Service>(*db, log);
    images = std::move(images::Storage::newStorage(dir + "/images", log).value());
    svc = clipboard::NewService(std::make_shared<NullReader>(), repo.get(), images.get(),
                                settings.get(), log);
    std::mt19937 rng(42);
    const char* words[] = {"lorem",       "ipsum",      "dolor",      "sit", "amet",
                           "consectetur", "adipiscing", "elit",       "sed", "do",
                           "eiusmod",     "tempor",     "incididunt", "ut",  "labore"};
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < 200; ++i) {
      const std::size_t len = 20 + rng() % 1981;
      std::string text = "clip" + std::to_string(i);
      while (text.size() < len) text += std::string(" ") + words[rng() % 15];
      text.resize(len);
      domain::Clip c = domain::NewTextClip(text, hash::String(text));
      c.CreatedAt =
          domain::Time::FromSysTime(std::chrono::time_point_cast<std::chrono::nanoseconds>(
              now - std::chrono::seconds(i * 97)));
      c.IsFavorite = i % 17 == 0;
      (void)repo->Insert(base::Context::Background(), c);
    }
    popup = ui::NewPopupWindow(qApp, svc.get(), repo.get());
    popup->SetSettingsService(settings.get());
  }
  ~World() {
    popup.reset();
    svc.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }

  QListView* list() const { return popup->window()->findChild<QListView*>("clipList"); }

  // Shows the popup and waits for the first frame painted with the loaded rows.
  void showAndWaitForFrame(PaintCounter* counter) {
    QSignalSpy loaded(popup.get(), &ui::PopupWindow::LoadApplied);
    popup->Show();
    bool painted = false;
    while (!painted) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      if (loaded.count() > 0 && popup->window() != nullptr) {
        if (counter == nullptr) break;
        const int before = counter->paints;
        QApplication::processEvents();
        painted = counter->paints > before || list()->model()->rowCount() == 200;
      }
    }
  }
};

std::unique_ptr<World> gWorld;  // destroyed in main, before the application

World& world() {
  if (!gWorld) gWorld = std::make_unique<World>();
  return *gWorld;
}

// Keeps the external tools (xdotool, xrandr) off PATH for the popup's own figures.
struct NoTools {
  std::string old = base::Getenv("PATH");
  NoTools() { setenv("PATH", "/nonexistent", 1); }
  ~NoTools() { setenv("PATH", old.c_str(), 1); }
};

void BM_ShowToFirstPaint(benchmark::State& state) {
  NoTools noTools;
  World& w = world();
  w.showAndWaitForFrame(nullptr);  // builds the window once
  PaintCounter counter;
  w.list()->viewport()->installEventFilter(&counter);
  std::vector<double> times;
  for (auto _ : state) {
    w.popup->Hide();
    QApplication::processEvents();
    // The paint count at the moment the loaded rows reach the model.
    int paintsAtLoad = -1;
    auto conn = QObject::connect(w.popup.get(), &ui::PopupWindow::LoadApplied,
                                 [&] { paintsAtLoad = counter.paints; });
    QElapsedTimer timer;
    timer.start();
    w.popup->Show();
    while (paintsAtLoad < 0 || counter.paints <= paintsAtLoad) {
      QApplication::processEvents(QEventLoop::AllEvents);
    }
    QObject::disconnect(conn);
    times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    state.SetIterationTime(times.back() / 1e3);
    if (w.list()->model()->rowCount() != 200) state.SkipWithError("list does not hold 200 clips");
  }
  w.list()->viewport()->removeEventFilter(&counter);
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times[times.size() / 2];
  state.counters["worst_ms"] = times.back();
}
BENCHMARK(BM_ShowToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_SearchKeystroke(benchmark::State& state) {
  NoTools noTools;
  World& w = world();
  w.showAndWaitForFrame(nullptr);
  const bool paint = state.range(0) != 0;
  w.popup->handleKey("/");
  w.popup->handleTypedRune(U'/');
  // A query that keeps a part of the rows: "lo" then one more character per keystroke.
  w.popup->handleTypedRune(U'l');
  w.popup->handleTypedRune(U'o');
  std::vector<double> times;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    w.popup->handleTypedRune(U'r');
    if (paint) w.list()->viewport()->repaint();
    const double t = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    state.SetIterationTime(t);
    w.popup->handleKey("BackSpace");
  }
  w.popup->handleKey("Escape");
  for (int i = 0; i < 3; ++i) w.popup->handleKey("BackSpace");
}
BENCHMARK(BM_SearchKeystroke)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("with_paint")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ScrollFrames(benchmark::State& state) {
  NoTools noTools;
  World& w = world();
  w.showAndWaitForFrame(nullptr);
  QListView* list = w.list();
  QScrollBar* bar = list->verticalScrollBar();
  const int step = list->visualRect(list->model()->index(0, 0)).height();
  std::vector<double> frames;
  std::vector<double>
      cpuFrames;  // the GUI thread's CPU time per frame: the same without preemption
  auto threadCpuMs = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  };
  for (auto _ : state) {
    bar->setValue(0);
    list->viewport()->repaint();
    QElapsedTimer total;
    total.start();
    while (bar->value() < bar->maximum()) {
      QElapsedTimer frame;
      frame.start();
      const double cpu0 = threadCpuMs();
      bar->setValue(bar->value() + step);
      list->viewport()->repaint();
      cpuFrames.push_back(threadCpuMs() - cpu0);
      frames.push_back(static_cast<double>(frame.nsecsElapsed()) / 1e6);
    }
    state.SetIterationTime(static_cast<double>(total.nsecsElapsed()) / 1e9);
  }
  std::sort(frames.begin(), frames.end());
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["median_frame_ms"] = frames[frames.size() / 2];
  state.counters["p99_frame_ms"] = frames[frames.size() * 99 / 100];
  state.counters["worst_frame_ms"] = frames.back();
  state.counters["frames_over_8ms"] =
      static_cast<double>(frames.end() - std::upper_bound(frames.begin(), frames.end(), 8.0));
  std::sort(cpuFrames.begin(), cpuFrames.end());
  state.counters["cpu_median_frame_ms"] = cpuFrames[cpuFrames.size() / 2];
  state.counters["cpu_worst_frame_ms"] = cpuFrames.back();
}
BENCHMARK(BM_ScrollFrames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PlacementTools(benchmark::State& state) {
  if (base::Getenv("DISPLAY").empty()) {
    state.SkipWithError("no DISPLAY");
    return;
  }
  for (auto _ : state) {
    auto id = clipboard::CaptureActiveWindowID();
    auto mouse = ui::getMousePosition();
    auto screens = ui::getAllScreens();
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(mouse);
    benchmark::DoNotOptimize(screens);
  }
}
BENCHMARK(BM_PlacementTools)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The offscreen platform says at every show that it cannot raise a window.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type != QtDebugMsg && !msg.contains(QLatin1String("does not support raise"))) {
      std::fprintf(stderr, "%s\n", qPrintable(msg));
    }
  });
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gWorld.reset();
  return 0;
}
