/*
 * Turns a colour name or a whole palette request into concrete colours, and puts the result on the
 * running Qt application. A request carries the desktop's variant from SystemVariant;
 * ResolveVariant lets the stored mode override it, and Color or Palette then picks the light or
 * dark side. InstallTheme records the theme before applying it, so that a later portal signal can
 * apply the same theme again. Mode, callback and installed theme share one mutex, which is
 * released before any call that would take it again. The portal answer and the remembered platform
 * palette have no lock and rely on the GUI thread.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "base/fs.h"
#include "base/mutex.h"
#include "ui/session_bus.h"
#include "xdg/xdg.h"

namespace vellumix::ui {

namespace {

struct ThemeState {
  base::Mutex mu;
  std::string mode GUARDED_BY(mu) = "dark";
  ThemeChangedCallback callback GUARDED_BY(mu);
  std::optional<VellumixTheme> installed GUARDED_BY(mu);
};

// Built on first use, so callers do not depend on the initialisation order of globals. Lock its
// mutex for short reads and writes only: CurrentTheme, and through it Color and Palette, takes the
// same one.
ThemeState& state() {
  static ThemeState s;
  return s;
}

struct Pair {
  QColor light;
  QColor dark;
};

// The seven overrides. "primary" keeps its alpha: the row painter blends it (see popup delegate).
std::optional<Pair> ownColor(std::string_view name) {
  if (name == kColorBackground) return Pair{QColor(245, 245, 245), QColor(30, 30, 30)};
  if (name == kColorForeground) return Pair{QColor(30, 30, 30), QColor(235, 235, 235)};
  if (name == kColorButton) return Pair{QColor(220, 220, 220), QColor(60, 60, 60)};
  if (name == kColorHover) return Pair{QColor(220, 230, 245), QColor(55, 75, 105)};
  if (name == kColorDisabled) return Pair{QColor(150, 150, 150), QColor(120, 120, 120)};
  if (name == kColorInputBackground) return Pair{QColor(255, 255, 255), QColor(45, 45, 45)};
  if (name == kColorPrimary) return Pair{QColor(0, 255, 255, 64), QColor(0, 255, 255, 64)};
  return std::nullopt;
}

// Names answered from the base palettes instead of the theme's own pairs. An empty result lets
// Color go on to its remaining names.
std::optional<QPalette::ColorRole> baseRole(std::string_view name) {
  if (name == "selection" || name == "focus") return QPalette::Highlight;
  if (name == "hyperlink") return QPalette::Link;
  if (name == "placeholder") return QPalette::PlaceholderText;
  if (name == "shadow") return QPalette::Shadow;
  if (name == "separator") return QPalette::Mid;
  return std::nullopt;
}

QPalette fusionDark() {
  QPalette p;
  const QColor window(53, 53, 53);
  const QColor text(240, 240, 240);
  const QColor disabledText(127, 127, 127);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, QColor(42, 42, 42));
  p.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, QColor(255, 80, 80));
  p.setColor(QPalette::Link, QColor(80, 160, 240));
  p.setColor(QPalette::LinkVisited, QColor(160, 120, 240));
  p.setColor(QPalette::Highlight, QColor(42, 130, 218));
  p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
  p.setColor(QPalette::PlaceholderText, disabledText);
  // The bevel shades scale the window grey of 53: Light is about 79, Midlight 66, Mid 41 and Dark
  // 33. Palette replaces these roles with shades of the button colour, but Color still reads Mid
  // from here for "separator".
  p.setColor(QPalette::Light, window.lighter(150));
  p.setColor(QPalette::Midlight, window.lighter(125));
  p.setColor(QPalette::Mid, window.darker(130));
  p.setColor(QPalette::Dark, window.darker(160));
  p.setColor(QPalette::Shadow, QColor(0, 0, 0));
  // setColor without a group writes all the groups, so the disabled colours must come after the
  // general ones or they would be overwritten.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, disabledText);
  }
  p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
  return p;
}

// Fusion, with check boxes that keep their outline on a dark window. Fusion draws the frame of a
// check box a shade darker than the window and fills it with the input background, which on a
// dark window leaves a dark square on a dark ground; an edge in the text colour, half
// transparent, shows the box in both variants.
class VellumixStyle : public QProxyStyle {
 public:
  // The proxy takes ownership of the Fusion style it wraps.
  VellumixStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override {
    // Fusion paints first, so that the outline lies on top of its frame and fill and the check
    // mark stays Fusion's.
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox || option == nullptr || painter == nullptr) return;
    // The Active text colour serves disabled boxes too; their dimming comes from the lower alpha
    // alone, a quarter in place of a half.
    QColor edge = option->palette.color(QPalette::Active, QPalette::WindowText);
    edge.setAlphaF(option->state & State_Enabled ? 0.5F : 0.25F);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(edge, 1));
    painter->setBrush(Qt::NoBrush);
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the stroke inside the
    // box: with a width of 14 from x = 0 the path runs from 0.5 to 13.5 and covers pixels 0 and
    // 13.
    painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    painter->restore();
  }
};

// The palette the platform gave the application before the first theme was installed: the
// desktop's own colours, the fallback signal of its light or dark preference.
std::optional<QPalette>& platformPalette() {
  static std::optional<QPalette> p;
  return p;
}

// The desktop portal's colour scheme: 0 no preference, 1 prefer dark, 2 prefer light.
std::optional<uint> portalScheme;
bool portalAsked = false;

// Peels off the wrappers until a plain number is left: a 1 inside two D-Bus variants comes out as
// 1. A value that does not convert to a number gives 0, which SystemVariant treats as no
// preference.
uint schemeFromVariant(const QVariant& v) {
  QVariant inner = v;
  // The portal nests the value in one or two D-Bus variants depending on its version.
  for (int i = 0; i < 3 && inner.canConvert<QDBusVariant>(); ++i) {
    inner = inner.value<QDBusVariant>().variant();
  }
  if (inner.userType() == qMetaTypeId<QDBusArgument>()) {
    QDBusVariant dv;
    inner.value<QDBusArgument>() >> dv;
    inner = dv.variant();
  }
  return inner.toUInt();
}

// Receives the portal's change signal and applies the new scheme. With no theme installed yet it
// only stores the scheme, which the next SystemVariant call reads.
class PortalWatcher : public QObject {
  Q_OBJECT
 public slots:
  void settingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
    if (ns != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
      return;
    }
    portalScheme = schemeFromVariant(QVariant::fromValue(value));
    std::optional<VellumixTheme> theme;
    {
      // The theme is copied out under the lock and installed after its release, because
      // InstallTheme locks the same mutex.
      base::MutexLock g(state().mu);
      theme = state().installed;
    }
    if (theme) InstallTheme(*theme);
  }
};

// Asks at most once per process. The flag is set before the first attempt, so a missing bus or
// portal is not tried again, and SystemVariant then falls back on its other signals.
void askPortal() {
  if (portalAsked) return;
  portalAsked = true;
  auto bus = SessionBus();
  if (!bus) return;
  const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
  QDBusConnectionInterface* iface = bus->interface();
  // Only a running portal is asked: activating one could take seconds.
  if (iface == nullptr || !iface->isServiceRegistered(service).value()) return;
  QDBusMessage msg = QDBusMessage::createMethodCall(
      service, QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
  msg << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  // Blocks the GUI thread for at most 250 ms. An error or a timeout leaves portalScheme empty, yet
  // the subscription below is still made, so a later signal can fill it.
  QDBusMessage reply = bus->call(msg, QDBus::Block, 250);
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
    portalScheme = schemeFromVariant(reply.arguments().first());
  }
  static PortalWatcher* watcher = new PortalWatcher();  // lives as long as the process
  bus->connect(service, QStringLiteral("/org/freedesktop/portal/desktop"),
               QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"),
               watcher, SLOT(settingChanged(QString, QString, QDBusVariant)));
}

}  // namespace

// Changes the stored mode only. Colours looked up afterwards follow it, but the application
// palette stays as it is until InstallTheme runs again.
void SetCurrentTheme(std::string mode) {
  base::MutexLock g(state().mu);
  state().mode = std::move(mode);
}

std::string CurrentTheme() {
  base::MutexLock g(state().mu);
  return state().mode;
}

void SetThemeChangedCallback(ThemeChangedCallback callback) {
  base::MutexLock g(state().mu);
  state().callback = std::move(callback);
}

// Runs a copy of the callback with the lock released, since the callback may call InstallTheme or
// set another callback, and both lock the mutex. The mode is passed on, not stored.
void RunThemeChangedCallback(const std::string& mode) {
  ThemeChangedCallback cb;
  {
    base::MutexLock g(state().mu);
    cb = state().callback;
  }
  if (cb) cb(mode);
}

ThemeVariant ResolveVariant(std::string_view mode, ThemeVariant requested) {
  if (mode == "dark") return ThemeVariant::Dark;
  if (mode == "light") return ThemeVariant::Light;
  return requested;
}

// Walks the text line by line, consuming the view from the front. For example, "
// gtk-application-prefer-dark-theme = TRUE" under [Settings], even with a carriage return at its
// end, is trimmed and lower-cased to "true" and gives true.
std::optional<bool> GtkPrefersDark(std::string_view settingsIni) {
  auto trim = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) {
      t.remove_suffix(1);
    }
    return t;
  };
  auto lower = [](std::string_view t) {
    std::string out(t);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  std::optional<bool> found;
  bool inSettings = false;
  while (!settingsIni.empty()) {
    const std::size_t end = settingsIni.find('\n');
    std::string_view line = trim(settingsIni.substr(0, end));
    // The last line may lack a newline; the whole rest is then consumed, which ends the loop.
    settingsIni.remove_prefix(end == std::string_view::npos ? settingsIni.size() : end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // Each group header decides anew, so the key counts only under [Settings], and a second
      // [Settings] group is read as well.
      inSettings = line == "[Settings]";
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!inSettings || eq == std::string_view::npos) continue;
    if (trim(line.substr(0, eq)) != "gtk-application-prefer-dark-theme") continue;
    // As GTK reads the file, the last value given wins.
    const std::string value = lower(trim(line.substr(eq + 1)));
    if (value == "true" || value == "1") {
      found = true;
    } else if (value == "false" || value == "0") {
      found = false;
    } else {
      // An unknown value also cancels an earlier valid one, as the last line given decides.
      found.reset();
    }
  }
  return found;
}

namespace {

// GTK's own dark preference, for desktops without a portal: read once, like the portal.
bool gtkSettingsPreferDark() {
  static const bool dark = [] {
    auto config = xdg::ConfigDir();
    if (!config) return false;
    // ConfigDir ends in this program's own directory, so its parent is the config home:
    // /home/u/.config/vellumix leads to /home/u/.config/gtk-3.0/settings.ini.
    const std::string path = base::JoinPath({base::DirName(*config), "gtk-3.0", "settings.ini"});
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    return GtkPrefersDark(text.str()).value_or(false);
  }();
  return dark;
}

}  // namespace

// Takes the first signal that decides. Scheme 0, or none, falls through, and so does a GTK setting
// of false: it counts as silence, not as a wish for light.
ThemeVariant SystemVariant() {
  askPortal();
  if (portalScheme && *portalScheme == 1) return ThemeVariant::Dark;
  if (portalScheme && *portalScheme == 2) return ThemeVariant::Light;
  if (gtkSettingsPreferDark()) return ThemeVariant::Dark;
  const std::string gtkTheme = base::Getenv("GTK_THEME");
  if (gtkTheme.size() >= 5 && gtkTheme.ends_with(":dark")) return ThemeVariant::Dark;
  // Captured once, here or in InstallTheme, whichever runs first. Reading it after an installation
  // would return our own colours: a dark window of 30 is below 128 and would keep answering Dark.
  if (!platformPalette() && qApp != nullptr) platformPalette() = QGuiApplication::palette();
  if (platformPalette() && platformPalette()->color(QPalette::Window).lightness() < 128) {
    return ThemeVariant::Dark;
  }
  return ThemeVariant::Light;
}

VellumixTheme::Base VellumixTheme::DefaultBase() {
  Base base;
  QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
  // Without a Fusion style the light palette stays default-constructed. The created style belongs
  // to the caller, and its palette is returned by value, so it can be deleted here.
  if (fusion != nullptr) {
    base.light = fusion->standardPalette();
    delete fusion;
  }
  base.dark = fusionDark();
  return base;
}

VellumixTheme::VellumixTheme(Base base) : base_(std::move(base)) {}

QColor VellumixTheme::Color(std::string_view name, ThemeVariant requested) const {
  const ThemeVariant v = ResolveVariant(CurrentTheme(), requested);
  if (auto own = ownColor(name)) return v == ThemeVariant::Dark ? own->dark : own->light;
  if (auto role = baseRole(name)) {
    return (v == ThemeVariant::Dark ? base_.dark : base_.light).color(QPalette::Active, *role);
  }
  // No palette role stands for errors, so these two reds are fixed and do not depend on the base.
  if (name == "error") return v == ThemeVariant::Dark ? QColor(244, 67, 54) : QColor(211, 47, 47);
  return {};
}

QPalette VellumixTheme::Palette(ThemeVariant requested) const {
  const ThemeVariant v = ResolveVariant(CurrentTheme(), requested);
  QPalette p = v == ThemeVariant::Dark ? base_.dark : base_.light;
  // Color resolves v a second time, which changes nothing while the mode stays the same: in mode
  // "light" v is Light and remains so.
  auto c = [&](std::string_view name) { return Color(name, v); };
  const QColor background = c(kColorBackground);
  const QColor foreground = c(kColorForeground);
  const QColor button = c(kColorButton);
  const QColor input = c(kColorInputBackground);
  const QColor disabled = c(kColorDisabled);
  // Roles not set here, such as Highlight and Link, keep the base's colours. "hover" and "primary"
  // enter no role and are reached only by name.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Window, background);
    p.setColor(group, QPalette::Base, input);
    // Alternate rows move away from their ground by a small step: dark input 45 rises to 54, light
    // background 245 falls to about 236.
    p.setColor(group, QPalette::AlternateBase,
               v == ThemeVariant::Dark ? input.lighter(120) : background.darker(104));
    p.setColor(group, QPalette::ToolTipBase, input);
    p.setColor(group, QPalette::Button, button);
    p.setColor(group, QPalette::Light, button.lighter(130));
    p.setColor(group, QPalette::Midlight, button.lighter(115));
    p.setColor(group, QPalette::Mid, button.darker(125));
    p.setColor(group, QPalette::Dark, button.darker(150));
    p.setColor(group, QPalette::PlaceholderText, disabled);
    const QColor text = group == QPalette::Disabled ? disabled : foreground;
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
      p.setColor(group, role, text);
    }
    p.setColor(group, QPalette::ToolTipText, foreground);
  }
  return p;
}

VellumixTheme NewVellumixTheme(VellumixTheme::Base base) { return VellumixTheme(std::move(base)); }

void InstallTheme(const VellumixTheme& theme) {
  {
    base::MutexLock g(state().mu);
    state().installed = theme;
  }
  // Remember the desktop's palette before ours replaces it.
  if (!platformPalette()) platformPalette() = QGuiApplication::palette();
  // Style and widgets exist only under a QApplication. The cast keeps repeated installations from
  // replacing a style that is already ours; setStyle takes ownership of the new one.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
      dynamic_cast<VellumixStyle*>(QApplication::style()) == nullptr) {
    QApplication::setStyle(new VellumixStyle);
  }
  const QPalette palette = theme.Palette(SystemVariant());
  // QApplication's own setPalette also hands the palette to every existing widget.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    QApplication::setPalette(palette);
  } else {
    QGuiApplication::setPalette(palette);
  }
}

QColor ThemeColor(std::string_view name) {
  std::optional<VellumixTheme> theme;
  {
    base::MutexLock g(state().mu);
    theme = state().installed;
  }
  if (!theme) {
    // Built once, on the first lookup before an installation, and reused for later ones. The mode
    // and the desktop's variant are still read on each call.
    static const VellumixTheme fallback = NewVellumixTheme();
    return fallback.Color(name, SystemVariant());
  }
  return theme->Color(name, SystemVariant());
}

}  // namespace vellumix::ui

#include "theme.moc"
