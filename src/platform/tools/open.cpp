#include "platform/tools/open.h"

#include "base/process.h"

namespace vellumix::tools {

base::Status OpenWithDefaultApp(const base::Context& ctx, const std::string& path) {
  auto child = base::Child::Start("xdg-open", {path}, "");
  if (!child) return child.error();
  // The child's destructor stops it if it is still running when the wait ends early.
  (*child)->Wait(ctx);
  return base::Ok();
}

}  // namespace vellumix::tools
