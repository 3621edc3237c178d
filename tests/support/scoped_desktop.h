#pragma once
// Puts a desktop of the test's choosing in place of the process's (platform::Current()) for the
// lifetime of the object: for example the tools alone, to test the fallback on a machine without a
// display, or a fake that answers what no real window can be made to.

#include <memory>
#include <utility>

#include "platform/desktop.h"

namespace vellumix::testing {

class ScopedDesktop {
 public:
  explicit ScopedDesktop(std::shared_ptr<platform::Desktop> desktop) {
    platform::SetForTesting(std::move(desktop));
  }
  ~ScopedDesktop() { platform::SetForTesting(nullptr); }
  ScopedDesktop(const ScopedDesktop&) = delete;
  ScopedDesktop& operator=(const ScopedDesktop&) = delete;
};

}  // namespace vellumix::testing
