#pragma once
// The application identifier: given to the GUI toolkit (desktop file name and window class),
// written as StartupWMClass of the desktop entry, and naming the systemd user unit. Chosen here
// once; everything else refers to this constant.
//
// Header only, with no dependencies, so that Qt-free components may include it too.

#include <string_view>

namespace vellumix::tray {

inline constexpr std::string_view kAppID = "io.github.vellumix";

}  // namespace vellumix::tray
