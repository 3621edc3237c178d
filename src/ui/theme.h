#pragma once
// The application's visual theme: the toolkit's own look (the Fusion style) with seven colours of
// vellumix's own, in a light and a dark variant, chosen by a process-wide mode.
//
// The mode is "dark", "light" or anything else; anything else (normally "system") follows the
// desktop's light or dark preference. The colours reach every widget through the application
// palette; the popup's row painter asks for "primary", "disabled" and "hover" by name.
//
// Typical use (the application assembly):
//   ui::SetCurrentTheme(modeFromSettings.empty() ? "dark" : modeFromSettings);
//   ui::InstallTheme(ui::NewVellumixTheme());
//   ui::SetThemeChangedCallback([](const std::string&) { ui::InstallTheme(ui::NewVellumixTheme());
//   });
// and the settings window, after saving a new mode:
//   ui::SetCurrentTheme(lowerCasedChoice);
//   ui::RunThemeChangedCallback(lowerCasedChoice);
//
// THREAD-SAFETY: SetCurrentTheme, CurrentTheme, SetThemeChangedCallback, ResolveVariant and the
// members of VellumixTheme may be called from any thread. InstallTheme, RunThemeChangedCallback,
// SystemVariant and ThemeColor belong to the GUI thread (they touch the application object).

#include <QColor>
#include <QPalette>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellumix::ui {

enum class ThemeVariant { Light, Dark };

// The seven colour names the theme overrides.
inline constexpr std::string_view kColorBackground = "background";
inline constexpr std::string_view kColorForeground = "foreground";
inline constexpr std::string_view kColorButton = "button";
inline constexpr std::string_view kColorHover = "hover";
inline constexpr std::string_view kColorDisabled = "disabled";
inline constexpr std::string_view kColorInputBackground = "inputBackground";
inline constexpr std::string_view kColorPrimary = "primary";

// Stores the process-wide mode exactly as given (no lower-casing, no default). Initially "dark".
void SetCurrentTheme(std::string mode);
std::string CurrentTheme();

// The process-wide theme-changed callback (initially none). Setting one replaces the earlier.
using ThemeChangedCallback = std::function<void(const std::string& mode)>;
void SetThemeChangedCallback(ThemeChangedCallback callback);
// Calls the installed callback with `mode`; does nothing when none is installed.
void RunThemeChangedCallback(const std::string& mode);

// The variant a mode stands for: "dark" and "light" (compared byte for byte) force theirs; any
// other mode keeps `requested`, the variant the desktop asks for.
ThemeVariant ResolveVariant(std::string_view mode, ThemeVariant requested);

// The desktop's light or dark preference: the XDG desktop portal's colour scheme when a portal
// answers on the session bus; otherwise dark when GTK's settings ask for it
// (gtk-application-prefer-dark-theme in $XDG_CONFIG_HOME/gtk-3.0/settings.ini, read once) or
// GTK_THEME ends in ":dark"; otherwise the lightness of the palette the platform gave the
// application before any theme was installed. Changes announced by the portal reinstall the
// current theme. GUI thread.
ThemeVariant SystemVariant();

// What a GTK settings.ini (its whole text) says of gtk-application-prefer-dark-theme in its
// [Settings] group: true for "true" or "1", false for "false" or "0" (case aside, blanks around
// ignored), nothing when the key is missing or holds anything else.
std::optional<bool> GtkPrefersDark(std::string_view settingsIni);

class VellumixTheme {
 public:
  // The toolkit's default palettes that answer every colour the theme does not override.
  struct Base {
    QPalette light;
    QPalette dark;
  };
  // Fusion's standard palette as the light variant and a Fusion-style dark companion.
  static Base DefaultBase();

  explicit VellumixTheme(Base base);

  // Colour `name` for the variant `requested` (the desktop's), after the current mode has had its
  // say (ResolveVariant). One of the seven names gives the theme's own colour; a palette name of
  // the base ("selection", "focus", "hyperlink", "placeholder", "shadow", "separator", "error")
  // gives the base colour of the resolved variant; any other name gives an invalid QColor.
  // "primary" is cyan (0, 255, 255) with alpha 64, the same in both variants.
  QColor Color(std::string_view name, ThemeVariant requested) const;

  // The application palette for `requested` (resolved through the current mode as Color is):
  // the base palette of the resolved variant with the seven colours laid over its roles
  // (background -> Window; foreground -> WindowText, Text, ButtonText, ToolTipText; button ->
  // Button and its bevel shades; inputBackground -> Base, ToolTipBase; disabled -> the disabled
  // texts and PlaceholderText).
  QPalette Palette(ThemeVariant requested) const;

 private:
  Base base_;
};

// A theme over `base` (by default the toolkit's own palettes).
VellumixTheme NewVellumixTheme(VellumixTheme::Base base = VellumixTheme::DefaultBase());

// Makes `theme` the application's: the Fusion style (with check boxes outlined so that they show
// on a dark window) and the palette for the desktop's variant.
// Every open window is repainted in the new colours at once. GUI thread.
void InstallTheme(const VellumixTheme& theme);

// Colour `name` of the installed theme (or of NewVellumixTheme() before any is installed) for
// the desktop's variant. GUI thread.
QColor ThemeColor(std::string_view name);

}  // namespace vellumix::ui
