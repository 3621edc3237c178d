#include "integration/desktop_exec.h"

#include "base/strings.h"

namespace vellumix::autostart {
namespace {

// The characters the desktop entry format reserves: an argument holding one is quoted.
constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#()`";

}  // namespace

base::Result<std::string> DesktopExecArg(std::string_view path) {
  if (path.find_first_of("\n\r") != std::string_view::npos) {
    return base::Error(ErrPathHasLineBreak).WithDetail(base::Quote(path));
  }
  // Quoting first, then the percent doubling, then the key-file escapes: a reader undoes them
  // in the opposite order.
  std::string quoted;
  const bool quote = path.find_first_of(kReserved) != std::string_view::npos;
  if (quote) quoted.push_back('"');
  for (char c : path) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted.push_back('\\');
    quoted.push_back(c);
    if (c == '%') quoted.push_back('%');
  }
  if (quote) quoted.push_back('"');

  std::string out;
  out.reserve(quoted.size());
  for (char c : quoted) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace vellumix::autostart
