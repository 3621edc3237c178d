/*
 * Puts the built-in icons and a generated menu entry under the user's data directory and takes
 * them out again. No record is kept of what was written: removal builds the same bytes anew and
 * deletes a file only on an exact match. Both directions therefore share desktopEntry, IconPNG and
 * iconPath, and a change to one of those affects what removal still recognises. The two Run
 * functions add the packaged-entry check and the notices around these steps.
 */
#include "integration/desktop_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QImage>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "base/unique_fd.h"
#include "integration/app_id.h"
#include "integration/autostart.h"
#include "integration/desktop_exec.h"
#include "integration/icons.h"

namespace vellumix::tray {
namespace {

constexpr const char* kSystemIndexTheme = "/usr/share/icons/hicolor/index.theme";
// Installing and removing both walk this list, so a size taken out of it is no longer removed
// either.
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
  // O_EXCL makes the existence check and the creation one step; it also refuses a symbolic link,
  // even a dangling one.
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) return;
  std::string_view rest = data;
  bool ok = true;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.Get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    // A short write is normal: when 4096 of 10000 bytes went out, the loop goes on with the
    // remaining 5904.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close, so that result counts as well.
  if (!fd.Close()) ok = false;
  // A half-written file would never match at removal; take it away now.
  if (!ok) ::unlink(path.c_str());
}

// Removes `path` when its bytes equal `expected`; returns whether it was removed.
bool removeIfIdentical(const std::string& path, std::string_view expected) {
  // A missing or unreadable file gives false, just like one the user has edited.
  auto data = base::ReadFile(path);
  if (!data || *data != expected) return false;
  return ::unlink(path.c_str()) == 0;
}

std::string iconPath(const std::string& base, IconSize size) {
  return base::JoinPath({base, "icons", "hicolor", IconSizeName(size), "apps", "vellumix.png"});
}

std::string executablePath() {
  const std::string path = autostart::ProgramPath();
  // The bare name is ProgramPath's answer for an unknown path; empty lets callers tell that case
  // apart.
  return path == "vellumix" ? std::string() : path;
}

// The characters a shell reads literally in a word.
bool shellSafe(std::string_view s) {
  for (char c : s) {
    // Bytes from 0x80 up pass, so UTF-8 names stay unquoted; the cast is needed because a signed
    // char would make them negative.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' ||
                    c == ':' || c == '@' || c == '%' || static_cast<unsigned char>(c) >= 0x80;
    if (!ok) return false;
  }
  return true;
}

std::string singleQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace

base::Result<std::string> desktopEntry() {
  const std::string exe = executablePath();
  std::string exec = "vellumix";
  if (!exe.empty()) exec = VX_TRY_WRAP(autostart::DesktopExecArg(exe), "tray: desktop entry");
  // Removal compares the file with this text byte for byte, so an entry written with other wording
  // or for another program path stays in place.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vellumix\n"
         "GenericName=Clipboard Manager\n"
         "Comment=Clipboard history manager for text and images\n"
         "Exec=" +
         exec +
         "\n"
         "Icon=vellumix\n"
         "Terminal=false\n"
         "Categories=Utility;Office;\n"
         "StartupNotify=true\n"
         "StartupWMClass=" +
         std::string(kAppID) + "\n";
}

std::optional<std::string> PackagedMenuEntry() {
  const std::string exe = executablePath();
  if (exe.empty()) return std::nullopt;
  // For /usr/bin/vellumix this leads to /usr/share/applications. The file is named after kAppID,
  // whereas the user's own entry is vellumix.desktop.
  const std::string entry = base::JoinPath(
      {base::DirName(exe), "..", "share", "applications", std::string(kAppID) + ".desktop"});
  if (!base::Exists(entry)) return std::nullopt;
  return entry;
}

std::string noticeDir(std::string_view dir) {
  const std::string clean = base::CleanPath(dir);
  const std::string rawHome = base::Getenv("HOME");
  const std::string home = base::CleanPath(rawHome);
  // The added slash keeps HOME=/home/ann from matching /home/anna/data.
  if (!rawHome.empty() && home != "/" && clean.starts_with(home + "/")) {
    const std::string rest = clean.substr(home.size() + 1);
    // A shell does not expand a quoted tilde, so a rest that needs quoting falls through to the
    // full path: '/home/ann/my data'.
    if (shellSafe(rest)) return "~/" + rest;
  }
  if (shellSafe(clean)) return clean;
  return singleQuoted(clean);
}

void InstallXDGIcons() {
  const auto base = baseDir();
  if (!base) return;
  const std::string hicolor = base::JoinPath({*base, "icons", "hicolor"});
  if (base::MkdirAll(hicolor, 0755)) {
    const std::string index = base::JoinPath({hicolor, "index.theme"});
    if (!base::Exists(index)) {
      // A failure here does not stop the icons below from being written.
      if (auto system = base::ReadFile(kSystemIndexTheme)) writeNew(index, *system);
    }
  }
  for (IconSize size : kSizes) {
    const QByteArray png = IconPNG(size);
    // Bytes that do not decode as a PNG image are never written.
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
  // Only saves work, since writeNew refuses an existing file too.
  if (base::Exists(path)) return;
  const base::Result<std::string> entry = desktopEntry();
  if (!entry) return;
  if (!base::MkdirAll(dir, 0755)) return;
  writeNew(path, *entry);
}

int UninstallDesktop() {
  const auto base = baseDir();
  if (!base) return 0;
  int removed = 0;
  for (IconSize size : kSizes) {
    const QByteArray png = IconPNG(size);
    if (png.isEmpty()) continue;
    if (removeIfIdentical(
            iconPath(*base, size),
            std::string_view(png.constData(), static_cast<std::size_t>(png.size())))) {
      ++removed;
    }
  }
  // A failed entry text means there is nothing to compare with, so the file is left and the index
  // is still handled.
  if (const base::Result<std::string> entry = desktopEntry();
      entry &&
      removeIfIdentical(base::JoinPath({*base, "applications", "vellumix.desktop"}), *entry)) {
    ++removed;
  }
  const std::string index = base::JoinPath({*base, "icons", "hicolor", "index.theme"});
  if (!base::ReadFile(index)) return removed;
  // Without the system's file the copy cannot be recognised and stays; so does a copy whose
  // original has changed since.
  auto system = base::ReadFile(kSystemIndexTheme);
  if (!system) return removed;
  if (removeIfIdentical(index, *system)) ++removed;
  return removed;
}

int RunInstallDesktop() {
  // Comes before the data directory is looked up, so a packaged program gets this answer even with
  // HOME unset.
  if (const std::optional<std::string> packaged = PackagedMenuEntry()) {
    std::fprintf(stderr,
                 "the menu entry is already installed with the package (%s); nothing written.\n",
                 packaged->c_str());
    return 0;
  }
  const auto base = baseDir();
  if (!base) {
    std::fputs("nothing installed: neither XDG_DATA_HOME nor HOME is set.\n", stderr);
    return 0;
  }
  // Refused before anything is written, so that no icons are left without their entry.
  if (const base::Result<std::string> entry = desktopEntry(); !entry) {
    std::fprintf(stderr, "cannot install the desktop entry: %s\n", entry.error().Message().c_str());
    return 1;
  }
  InstallXDGIcons();
  InstallDesktopEntry();
  const std::string dir = noticeDir(*base);
  std::fprintf(stderr,
               "installed .desktop + PNG icons; run `update-desktop-database %s/applications/` to "
               "refresh the registry.\n",
               dir.c_str());
  return 0;
}

int RunUninstallDesktop() {
  const int n = UninstallDesktop();
  const auto base = baseDir();
  // UninstallDesktop gave up for the same reason, so the count printed here is 0.
  if (!base) {
    std::fprintf(stderr,
                 "uninstalled %d vellumix-managed files: neither XDG_DATA_HOME nor HOME is set.\n",
                 n);
    return 0;
  }
  const std::string dir = noticeDir(*base);
  std::fprintf(stderr,
               "uninstalled %d vellumix-managed files from %s; run "
               "`update-desktop-database %s/applications/` (or `xdg-desktop-menu "
               "forceupdate`) to refresh the registry.\n",
               n, dir.c_str(), dir.c_str());
  return 0;
}

}  // namespace vellumix::tray
