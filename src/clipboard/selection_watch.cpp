/*
 * Looks at the X11 clipboard over one x11::Selection connection, which does the waiting and the
 * transfers. Read() asks for the owner before and after readContent(), which picks from the
 * owner's target list and passes on to readImage() or readText(). They all fill the same Look,
 * whose kind stays Empty until one of them sets it, and a failure travels in it as a kind and an
 * error. Application() and OwnerWindow() ask about the owner without touching the content.
 */
#include "clipboard/selection_watch.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/strings.h"
#include "clipboard/reader.h"
#include "images/storage.h"
#include "platform/x11/selection.h"

namespace vellumix::clipboard {
namespace {

// Types an owner may give its answer to a text request.
constexpr std::string_view kTextAnswerTypes[] = {"UTF8_STRING", "text/plain;charset=utf-8",
                                                 "STRING", "TEXT"};

bool offers(const std::vector<std::string>& targets, std::string_view target) {
  return std::find(targets.begin(), targets.end(), target) != targets.end();
}

class SelectionWatch final : public ChangeWatch {
 public:
  SelectionWatch(std::unique_ptr<x11::Selection> selection, std::size_t maxImageBytes)
      : selection_(std::move(selection)), maxImageBytes_(maxImageBytes) {}

  State Wait(const base::Context& ctx, std::optional<base::Clock::time_point> until) override {
    switch (selection_->Wait(ctx, until)) {
      case x11::Selection::Wake::Changed:
        return State::Changed;
      case x11::Selection::Wake::Timeout:
        return State::Timeout;
      case x11::Selection::Wake::Done:
        return State::Done;
      case x11::Selection::Wake::Broken:
        // Leaves the switch for the shared return, so a wake value outside the four cases would
        // count as Broken too.
        break;
    }
    return State::Broken;
  }

  Look Read(const base::Context& ctx) override {
    Look look;
    auto owner = selection_->Owner();
    if (!owner) return failed(Look::Kind::TextFailed, owner.error());
    // With 1 added, a change count of 0 gives ownership 1; Look reserves 0 for unknown.
    look.ownership = selection_->Changes() + 1;
    if (*owner == 0) return look;  // nobody owns the clipboard: empty
    readContent(ctx, look);
    // A failed second query leaves `raced` false and keeps what was read.
    if (auto after = selection_->Owner(); after && *after != *owner) look.raced = true;
    return look;
  }

  base::Error Problem() const override { return selection_->Problem(); }

  std::uint32_t OwnerWindow() override {
    auto owner = selection_->Owner();
    return owner ? *owner : 0;
  }

  OwnerApplication Application() override {
    OwnerApplication app;
    auto owner = selection_->Owner();
    if (!owner || *owner == 0) return app;
    app.processName = processName(selection_->ClientPID(*owner));
    std::tie(app.instance, app.className) = selection_->ClassOf(*owner);
    if (app.processName.empty()) {
      // The owner's client is unknown (a remote client, or no X-Resource): the application the
      // user copied in is, almost always, the one that has the focus.
      const x11::WindowID focused = selection_->ActiveWindow();
      app.processName = processName(selection_->ClientPID(focused));
      // The owner's own WM_CLASS is kept if either part is known, so the result can pair it with
      // the focused window's process.
      if (app.instance.empty() && app.className.empty()) {
        std::tie(app.instance, app.className) = selection_->ClassOf(focused);
      }
    }
    return app;
  }

 private:
  // The name /proc/PID/comm gives the process, without its line break; empty when unknown.
  static std::string processName(std::uint32_t pid) {
    if (pid == 0) return {};
    // The process may have exited by now, which gives an empty name. The kernel cuts comm to 15
    // characters, so a longer program name arrives shortened.
    auto comm = base::ReadFile(fmt::format("/proc/{}/comm", pid));
    if (!comm) return {};
    std::string name = std::move(*comm);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
  }

  // For a look that ends before anything is known, so ownership stays 0; fail() instead keeps what
  // the look already holds.
  static Look failed(Look::Kind kind, base::Error error) {
    Look look;
    look.kind = kind;
    look.error = std::move(error);
    return look;
  }

  void readContent(const base::Context& ctx, Look& look) {
    std::vector<std::string> textTargets;
    auto targets = selection_->Targets(ctx);
    if (targets) {
      // Must come before the image and text branches, or the secret would be transferred.
      if (offers(*targets, kPasswordManagerHintTarget)) {
        look.kind = Look::Kind::Secret;
        return;
      }
      // The outer loop runs over this program's list, so its order wins: an owner offering
      // image/jpeg, then image/png is asked for PNG. A failed image read is final and does not
      // fall back to text.
      for (std::string_view target : kImageTargets) {
        if (offers(*targets, target)) {
          readImage(ctx, target, look);
          return;
        }
      }
      // Collected in kTextTargets order, whatever the owner's: STRING, UTF8_STRING becomes
      // UTF8_STRING, STRING.
      for (std::string_view target : kTextTargets) {
        if (offers(*targets, target)) textTargets.emplace_back(target);
      }
      // An owner that lists neither text nor an image this program records offers nothing.
      if (textTargets.empty()) return;
    } else if (targets.error().Is(x11::ErrTargetRefused) || targets.error().Is(x11::ErrMalformed)) {
      // An owner without a usable target list may still answer for text.
      textTargets.assign(std::begin(kTextTargets), std::end(kTextTargets));
    } else {
      fail(look, Look::Kind::TextFailed, targets.error().Wrap("clipboard: read targets"));
      return;
    }
    readText(ctx, textTargets, look);
  }

  void readImage(const base::Context& ctx, std::string_view target, Look& look) {
    auto t = selection_->Read(ctx, target, maxImageBytes_);
    if (!t) {
      Look::Kind kind =
          t.error().Is(x11::ErrTooLarge) ? Look::Kind::TooLarge : Look::Kind::ImageFailed;
      fail(look, kind, t.error().Wrap(fmt::format("clipboard: read image {}", target)));
      look.image = true;
      look.limit = maxImageBytes_;
      return;
    }
    // The answer must carry exactly the type asked for; unlike text, no substitute is accepted.
    if (t->type != target) {
      fail(look, Look::Kind::ImageFailed,
           base::Error(x11::ErrMalformed)
               .WithMessage(fmt::format("clipboard: read image {}: answered as type {}", target,
                                        base::Quote(t->type))));
      return;
    }
    look.kind = Look::Kind::Image;
    look.bytes = std::move(t->data);
  }

  void readText(const base::Context& ctx, const std::vector<std::string>& targets, Look& look) {
    for (const std::string& target : targets) {
      auto t = selection_->Read(ctx, target, kMaxTextBytes);
      if (!t) {
        // The next text target may still be answered.
        if (t.error().Is(x11::ErrTargetRefused)) continue;
        // Only a refusal moves on to the next target; a text over the limit or another error ends
        // the look here.
        Look::Kind kind =
            t.error().Is(x11::ErrTooLarge) ? Look::Kind::TooLarge : Look::Kind::TextFailed;
        fail(look, kind, t.error().Wrap(fmt::format("clipboard: read text {}", target)));
        look.limit = kMaxTextBytes;
        return;
      }
      // An answer's type may differ from the target asked for: a UTF8_STRING request answered as
      // STRING passes, one answered as text/html does not.
      if (std::find(std::begin(kTextAnswerTypes), std::end(kTextAnswerTypes), t->type) ==
          std::end(kTextAnswerTypes)) {
        fail(look, Look::Kind::TextFailed,
             base::Error(x11::ErrMalformed)
                 .WithMessage(fmt::format("clipboard: read text {}: answered as type {}", target,
                                          base::Quote(t->type))));
        return;
      }
      look.kind = Look::Kind::Text;
      look.bytes = std::move(t->data);
      return;
    }
    // No text target was answered: the clipboard holds no text.
  }

  static void fail(Look& look, Look::Kind kind, base::Error error) {
    look.kind = kind;
    look.error = std::move(error);
  }

  std::unique_ptr<x11::Selection> selection_;
  const std::size_t maxImageBytes_;
};

}  // namespace

// VX_TRY hands a failed Open() back to the caller, so a watch is built only around an opened
// connection.
base::Result<std::unique_ptr<ChangeWatch>> OpenSelectionWatch(std::size_t maxImageBytes) {
  auto selection = VX_TRY(x11::Selection::Open());
  return std::unique_ptr<ChangeWatch>(new SelectionWatch(std::move(selection), maxImageBytes));
}

// Opens nothing yet: each call of the returned function tries to open a new watch.
ChangeWatchOpener DefaultWatchOpener() {
  return [] { return OpenSelectionWatch(images::kMaxImageBytes); };
}

}  // namespace vellumix::clipboard
