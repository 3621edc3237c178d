// The paste's last step, from "activate the target" to "the text is in it", on a private Xvfb
// with openbox and a real GTK Entry, done two ways in the same run and interleaved:
//   xdotool     `xdotool windowactivate --sync <id>` then `xdotool key ctrl+v`, as the paste
//               path ran them (two child processes)
//   in-process  x11::ActivateWindow then x11::SendKeyStroke("ctrl+v") (no child process)
// Before every measurement another window is made active and the clipboard gets a new text
// (xclip, not timed); the time ends when the entry reports a text that ends with it.
//
//   build/bench/input_bench            RUNS=N changes the number of rounds (default 30)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "platform/x11/input.h"
#include "support/owner_process.h"
#include "support/paste_targets.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/xvfb.h"

namespace {

namespace x11 = vellumix::x11;
namespace base = vellumix::base;
namespace vt = vellumix::testing;
using Clock = std::chrono::steady_clock;
using vt::OwnerProcess;

constexpr std::chrono::milliseconds kLimit{2000};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "input_bench: %s\n", what.c_str());
  std::exit(1);
}

bool run(const std::string& program, const std::vector<std::string>& args,
         std::optional<std::string> input = std::nullopt) {
  base::RunOptions options;
  options.stdinData = std::move(input);
  options.timeout = std::chrono::seconds(10);
  auto r = base::Run(program, args, options);
  return r && r->Success();
}

std::string clipboardText() {
  base::RunOptions options;
  options.timeout = std::chrono::seconds(10);
  auto r = base::Run("xclip", {"-o", "-selection", "clipboard"}, options);
  return r && r->Success() ? r->out : "";
}

// The window id of a child that prints "window <id>" (decimal or 0x hex).
x11::WindowID windowOf(OwnerProcess& p) {
  while (auto line = p.Line()) {
    if (line->starts_with("window ")) {
      return static_cast<x11::WindowID>(std::stoul(line->substr(7), nullptr, 0));
    }
  }
  die("a window did not show");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

}  // namespace

int main() {
  const int runs = std::getenv("RUNS") != nullptr ? std::atoi(std::getenv("RUNS")) : 30;
  vt::XvfbServer x(vt::XvfbServer::Options{.windowManager = true});
  if (!x.Ok()) die(x.Problem());
  if (!x.WindowManagerProblem().empty()) die(x.WindowManagerProblem());
  vt::ScopedEnv display("DISPLAY", x.Display());
  vt::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  vt::ScopedEnv noAtBridge("NO_AT_BRIDGE", "1");
  vt::TempDir dir;

  const std::string script = dir.File("entry.py");
  std::ofstream(script) << vt::kGtkEntryScript;
  OwnerProcess gtk(vt::kPythonForGtk, {script});
  if (!gtk.Ok()) die("python3 did not start");
  const x11::WindowID target = windowOf(gtk);
  OwnerProcess other(VX_TEST_OWNER_PATH, {"window", "other", "Other", dir.File("keys")});
  const x11::WindowID elsewhere = windowOf(other);

  struct Mode {
    const char* name;
    std::function<bool()> paste;
    std::vector<double> ms;
  };
  std::vector<Mode> modes = {
      {"xdotool",
       [&] {
         return run("xdotool", {"windowactivate", "--sync", std::to_string(target)}) &&
                run("xdotool", {"key", "ctrl+v"});
       },
       {}},
      {"in-process",
       [&] { return x11::ActivateWindow(target, kLimit) && x11::SendKeyStroke("ctrl+v"); },
       {}},
  };

  int n = 0;
  for (int round = 0; round < runs; ++round) {
    for (Mode& mode : modes) {
      // Not timed: another window active, a new text on the clipboard.
      if (!x11::ActivateWindow(elsewhere, kLimit)) die("cannot activate the other window");
      const std::string token = "clip " + std::to_string(++n) + ";";
      if (!run("xclip", {"-i", "-selection", "clipboard"}, token)) die("xclip -i failed");
      if (!vt::WaitUntil([&] { return clipboardText() == token; })) die("xclip serves no text");
      const auto focus = x11::FocusedWindow();
      if (!focus || *focus != elsewhere) die("the other window does not have the focus");

      const auto start = Clock::now();
      if (!mode.paste()) die(std::string(mode.name) + ": paste failed");
      bool arrived = false;
      while (auto line = gtk.Line(std::chrono::seconds(5))) {
        if (line->starts_with("text ") && line->ends_with(token)) {
          arrived = true;
          break;
        }
      }
      if (!arrived) die(std::string(mode.name) + ": the text did not arrive");
      mode.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }

  std::printf("activate + ctrl+v until the text is in a GTK Entry, %d rounds interleaved\n", runs);
  std::printf("%-12s %10s %10s %10s\n", "path", "median ms", "p90 ms", "min ms");
  for (const Mode& mode : modes) {
    std::printf("%-12s %10.2f %10.2f %10.2f\n", mode.name, median(mode.ms),
                percentile(mode.ms, 0.9), *std::min_element(mode.ms.begin(), mode.ms.end()));
  }
  return 0;
}
