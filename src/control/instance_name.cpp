/*
 * Builds the socket and lock file names from an X display string. Both go through the same tag, so
 * for one display they differ only in extension, and a change to the tag rules moves both
 * together.
 */
#include "control/instance_name.h"

#include <cstdlib>

#include "platform/session.h"

namespace vellumix::app {
namespace {

constexpr std::size_t kMaxTag = 64;

// Empty text counts as no number, which makes ":" and ":1." unusable displays.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string fileName(std::string_view display, std::string_view extension) {
  const std::string tag = DisplayTag(display);
  if (tag.empty()) return "vellumix." + std::string(extension);
  return "vellumix-" + tag + "." + std::string(extension);
}

}  // namespace

std::string DisplayTag(std::string_view display) {
  // The last colon splits host from number, so a host may contain colons itself: "::1:10.0" gives
  // "__1-10".
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return {};
  std::string_view host = display.substr(0, colon);
  std::string_view number = display.substr(colon + 1);
  if (const std::size_t dot = number.find('.'); dot != std::string_view::npos) {
    if (!allDigits(number.substr(dot + 1))) return {};
    number = number.substr(0, dot);
  }
  if (!allDigits(number)) return {};
  // The local server through its Unix socket or the loopback: one server, one clipboard.
  if (host.ends_with('/')) host.remove_suffix(1);  // "unix/:1" names the transport
  // The digits are kept as written, not converted, so ":01" gives "01" rather than "1".
  if (host.empty() || host == "unix" || host == "localhost") return std::string(number);
  std::string tag;
  for (char c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    tag.push_back(plain ? c : '_');
  }
  tag += "-";
  tag += number;
  // Cuts from the front to keep the display number at the end: a 70-character host with ":10"
  // makes 73 characters and loses its first 9.
  if (tag.size() > kMaxTag) tag.erase(0, tag.size() - kMaxTag);
  return tag;
}

std::string SocketFileName(std::string_view display) { return fileName(display, "sock"); }
std::string LockFileName(std::string_view display) { return fileName(display, "lock"); }

std::string SocketFileNameForThisDisplay() { return SocketFileName(platform::XDisplayName()); }
std::string LockFileNameForThisDisplay() { return LockFileName(platform::XDisplayName()); }

}  // namespace vellumix::app
