/*
 * Forwards the actions' clipboard calls unchanged to the clipboard service, so Service knows only
 * the ClipboardSide interface.
 */
#include "actions/clipboard_side.h"

#include "clipboard/service.h"

namespace vellumix::actions {

namespace {

class clipboardServiceSide : public ClipboardSide {
 public:
  explicit clipboardServiceSide(clipboard::Service& svc) : svc_(svc) {}

  base::Status Restore(const base::Context& ctx, const domain::Clip& clip) override {
    return svc_.RestoreClip(ctx, clip);
  }
  void ForgetDeleted() override { svc_.ForgetDeleted(); }
  void SweepImages() override { svc_.SweepImages(); }
  void AnnounceHistoryChanged() override { svc_.AnnounceHistoryChanged(); }

 private:
  // Borrowed: destroying the Service frees this adapter but not the clipboard service.
  clipboard::Service& svc_;
};

}  // namespace

std::unique_ptr<Service> NewInstanceActions(history::Repository& repo, clipboard::Service* clipSvc,
                                            std::shared_ptr<base::Logger> log) {
  std::unique_ptr<ClipboardSide> side;
  // With a null clipSvc, side stays null, and Service tests for exactly that: Copy then fails, and
  // Delete and Clear purge through the repository before returning.
  if (clipSvc != nullptr) side = std::make_unique<clipboardServiceSide>(*clipSvc);
  return std::make_unique<Service>(repo, std::move(side), std::move(log));
}

}  // namespace vellumix::actions
