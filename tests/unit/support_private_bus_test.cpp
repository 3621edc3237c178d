// The tests' own session bus offers no service of the machine: what a workstation has installed
// (a status-notifier watcher, a desktop portal, the accessibility bus) cannot be started on demand
// and change what a test sees.
#include <gmock/gmock.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "support/display_required.h"
#include "support/xvfb.h"

namespace vellumix::testing {
namespace {

TEST(PrivateBusTest, StartsNoServiceOnDemand) {
  PrivateBus bus;
  if (!bus.Ok()) VX_SKIP_WITHOUT_DISPLAY(bus.Problem());
  if (!base::LookPath("dbus-send")) VX_SKIP_WITHOUT_DISPLAY("dbus-send is not installed");
  base::RunOptions opts;
  opts.timeout = std::chrono::seconds(10);
  auto names = base::Run("dbus-send",
                         {"--bus=" + bus.Address(), "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.ListActivatableNames"},
                         opts);
  ASSERT_TRUE(names.has_value());
  // The reply lists the bus itself and nothing else.
  std::vector<std::string> listed;
  static const std::regex quoted(R"re("([^"]*)")re");
  for (std::sregex_iterator it(names->out.begin(), names->out.end(), quoted), end; it != end;
       ++it) {
    listed.push_back((*it)[1]);
  }
  EXPECT_THAT(listed, ::testing::ElementsAre("org.freedesktop.DBus")) << names->out;
}

}  // namespace
}  // namespace vellumix::testing
