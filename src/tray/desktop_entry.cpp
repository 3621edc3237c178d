/*
 * Puts the program's icons, an icon theme index and a desktop entry under the user's data
 * directory, and takes them away again. Installing goes through writeNew, which leaves an existing
 * file as it is; removal goes through removeIfIdentical, which deletes a file only when its bytes
 * match what installing would write now. Both sides share IconPNG, iconPath and desktopEntry, so
 * changing what these return leaves files installed earlier in place.
 */
#include "tray/desktop_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QImage>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "autostart/autostart.h"
#include "base/fs.h"
#include "tray/app_id.h"
#include "tray/icons.h"

namespace vellumix::tray {
namespace {

constexpr const char* kSystemIndexTheme = "/usr/share/icons/hicolor/index.theme";
constexpr IconSize kSizes[] = {IconSize::k32, IconSize::k64, IconSize::k128};

// XDG_DATA_HOME when non-empty, else HOME/.local/share; nothing when neither is known.
std::optional<std::string> baseDir() {
  const std::string data = base::Getenv("XDG_DATA_HOME");
  if (!data.empty()) return data;
  const std::string home = base::Getenv("HOME");
  if (home.empty()) return std::nullopt;
  return base::JoinPath({home, ".local", "share"});
}

// Creates `path` with mode 0644 (before the umask) unless something exists there already.
void writeNew(const std::string& path, std::string_view data) {
  // O_EXCL makes the existence check and the creation one step, so a file that appears after a
  // caller's own check is not overwritten. A failed open is silent.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string_view rest = data;
  bool ok = true;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    // write may take less than asked: of 5000 bytes it may accept 4096, and the loop goes on with
    // the remaining 904.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // close can be the first to report a failed write, so its result counts too.
  if (::close(fd) != 0) ok = false;
  // A half-written file would never match at removal; take it away now.
  if (!ok) ::unlink(path.c_str());
}

// Removes `path` when its bytes equal `expected`; returns whether it was removed.
bool removeIfIdentical(const std::string& path, std::string_view expected) {
  auto data = base::ReadFile(path);
  if (!data || *data != expected) return false;
  return ::unlink(path.c_str()) == 0;
}

std::string iconPath(const std::string& base, IconSize size) {
  return base::JoinPath({base, "icons", "hicolor", IconSizeName(size), "apps", "vellumix.png"});
}

// Empty when autostart::ProgramPath gives just the bare name; desktopEntry then writes
// Exec=vellumix unquoted, which the desktop looks up in PATH.
std::string executablePath() {
  const std::string path = autostart::ProgramPath();
  return path == "vellumix" ? std::string() : path;
}

}  // namespace

// The Exec line depends on the path of the running program, so an entry installed from one path
// does not match when removal runs from another, and is kept.
std::string desktopEntry() {
  const std::string exe = executablePath();
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vellumix\n"
         "GenericName=Clipboard Manager\n"
         "Comment=Clipboard history manager for text and images\n"
         "Exec=" + (exe.empty() ? std::string("vellumix") : autostart::shellQuote(exe)) + "\n"
         "Icon=vellumix\n"
         "Terminal=false\n"
         "Categories=Utility;Office;\n"
         "StartupNotify=true\n"
         "StartupWMClass=" + std::string(kAppID) + "\n";
}

void InstallXDGIcons() {
  const auto base = baseDir();
  if (!base) return;
  const std::string hicolor = base::JoinPath({*base, "icons", "hicolor"});
  if (base::MkdirAll(hicolor, 0755)) {
    const std::string index = base::JoinPath({hicolor, "index.theme"});
    if (!base::Exists(index)) {
      // Without a readable system index none is written, and the icons are still installed.
      if (auto system = base::ReadFile(kSystemIndexTheme)) writeNew(index, *system);
    }
  }
  for (IconSize size : kSizes) {
    const QByteArray png = IconPNG(size);
    if (png.isEmpty() || QImage::fromData(png, "PNG").isNull()) continue;
    const std::string path = iconPath(*base, size);
    if (!base::MkdirAll(base::DirName(path), 0755)) continue;
    writeNew(path, std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
  }
}

void InstallDesktopEntry() {
  const auto base = baseDir();
  if (!base) return;
  const std::string dir = base::JoinPath({*base, "applications"});
  const std::string path = base::JoinPath({dir, "vellumix.desktop"});
  if (base::Exists(path)) return;
  if (!base::MkdirAll(dir, 0755)) return;
  writeNew(path, desktopEntry());
}

// Returns how many files were removed, at most five: three icons, the entry and the theme index.
// Directories stay.
int UninstallDesktop() {
  const auto base = baseDir();
  if (!base) return 0;
  int removed = 0;
  for (IconSize size : kSizes) {
    const QByteArray png = IconPNG(size);
    if (png.isEmpty()) continue;
    if (removeIfIdentical(iconPath(*base, size),
                          std::string_view(png.constData(), static_cast<std::size_t>(png.size())))) {
      ++removed;
    }
  }
  if (removeIfIdentical(base::JoinPath({*base, "applications", "vellumix.desktop"}),
                        desktopEntry())) {
    ++removed;
  }
  const std::string index = base::JoinPath({*base, "icons", "hicolor", "index.theme"});
  if (!base::ReadFile(index)) return removed;
  auto system = base::ReadFile(kSystemIndexTheme);
  // Without the system's index there is nothing to compare with, so the user's copy stays. It also
  // stays when the system's file has changed since it was copied.
  if (!system) return removed;
  if (removeIfIdentical(index, *system)) ++removed;
  return removed;
}

int RunInstallDesktop() {
  InstallXDGIcons();
  InstallDesktopEntry();
  std::fputs(
      "installed .desktop + PNG icons; run `update-desktop-database "
      "~/.local/share/applications/` to refresh the registry.\n",
      stderr);
  return 0;
}

int RunUninstallDesktop() {
  const int n = UninstallDesktop();
  std::fprintf(stderr,
               "uninstalled %d vellumix-managed files from ~/.local/share; run "
               "`update-desktop-database ~/.local/share/applications/` (or `xdg-desktop-menu "
               "forceupdate`) to refresh the registry.\n",
               n);
  // The count is only printed; the result is 0 even when nothing was removed.
  return 0;
}

}  // namespace vellumix::tray
