#include "ui/settings_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStackedLayout>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "actions/clipboard_side.h"
#include "base/fs.h"
#include "base/strings.h"
#include "clipboard/service.h"
#include "domain/settings_rules.h"
#include "history/repository.h"
#include "integration/autostart.h"
#include "platform/tools/open.h"
#include "settings/store.h"
#include "ui/gui_task.h"
#include "ui/theme.h"

namespace vellumix::ui {
namespace {

using namespace std::chrono_literals;

constexpr auto kLoadValuesDeadline = 2s;
constexpr auto kSaveDeadline = 5s;
constexpr auto kStatsDeadline = 3s;
constexpr auto kClearDeadline = 10s;
// How long the window waits for xdg-open to hand over to the file manager before it lets go of
// the process (and stops it, if it is still running then).
constexpr auto kXdgOpenWait = 10min;

// The top-level widget: closing it from the window manager only hides it. It answers the keys
// of a dialog: Escape cancels, Enter presses the focused button or else saves.
class settingsWidget : public QWidget {
 public:
  settingsWidget(std::function<void()> onPaletteChange, std::function<void()> onCancel,
                 std::function<void()> onSave)
      : onPaletteChange_(std::move(onPaletteChange)),
        onCancel_(std::move(onCancel)),
        onSave_(std::move(onSave)) {}

 protected:
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    hide();
  }
  // Reached by the keys the focused field leaves alone (a line edit passes Enter on after
  // finishing its edit; an open drop-down list keeps its own keys).
  void keyPressEvent(QKeyEvent* e) override {
    if (e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) {
      QWidget::keyPressEvent(e);
      return;
    }
    switch (e->key()) {
      case Qt::Key_Escape:
        e->accept();
        onCancel_();
        return;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        e->accept();
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button != nullptr) {
          button->click();
        } else {
          onSave_();
        }
        return;
      default:
        QWidget::keyPressEvent(e);
    }
  }
  // The help texts and the warning wrap, so the height the form needs depends on the width; the
  // window system knows nothing of that, so the minimum height follows the width and the
  // contents here.
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    fitHeight();
  }
  bool event(QEvent* e) override {
    const bool handled = QWidget::event(e);
    if (e->type() == QEvent::LayoutRequest) fitHeight();
    return handled;
  }
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::ApplicationPaletteChange && onPaletteChange_) onPaletteChange_();
    QWidget::changeEvent(e);
  }

 private:
  // The window grows when its contents need more height, and gives back what it grew by when
  // they need less again; a height the user chose is left alone.
  void fitHeight() {
    if (layout() == nullptr || !layout()->hasHeightForWidth()) return;
    const int need = layout()->totalHeightForWidth(width());
    if (need <= 0) return;
    if (minimumHeight() != need) setMinimumHeight(need);
    if (height() < need || (grownTo_ >= 0 && height() == grownTo_ && height() != need)) {
      grownTo_ = need;
      resize(width(), need);
    }
  }

  std::function<void()> onPaletteChange_;
  std::function<void()> onCancel_;
  std::function<void()> onSave_;
  int grownTo_ = -1;  // the height fitHeight last gave the window, -1 before it grew it
};

QLabel* helpLabel(const QString& text) {
  auto* l = new QLabel(text);
  QFont f = l->font();
  f.setItalic(true);
  l->setFont(f);
  l->setWordWrap(true);
  return l;
}

QWidget* column(std::initializer_list<QWidget*> widgets) {
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  for (QWidget* w : widgets) v->addWidget(w);
  return box;
}

QFrame* separator() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QCheckBox* checkBox(const char* text, const char* name) {
  auto* c = new QCheckBox(QString::fromUtf8(text));
  c->setObjectName(QString::fromLatin1(name));
  return c;
}

QLineEdit* entry(const char* placeholder, const char* name) {
  auto* e = new QLineEdit;
  e->setPlaceholderText(QString::fromUtf8(placeholder));
  e->setObjectName(QString::fromLatin1(name));
  return e;
}

// An entry whose placeholder is the setting's built-in default, so the hint is what an empty
// database uses.
QLineEdit* defaultedEntry(std::string_view key, const char* name) {
  return entry(domain::DefaultSettings().at(std::string(key)).c_str(), name);
}

// The window's label of the row of `key`.
QString label(std::string_view key) {
  return QString::fromUtf8(settingLabel(key).data(), settingLabel(key).size());
}

// The help line of the row of `key`, from the settings table.
QLabel* hintLabel(std::string_view key) {
  const std::string_view hint = domain::FindSetting(key)->hint;
  return helpLabel(QString::fromUtf8(hint.data(), static_cast<qsizetype>(hint.size())));
}

std::string trimmedLower(const QString& s) { return s.toLower().trimmed().toStdString(); }
std::string trimmed(const QString& s) { return s.trimmed().toStdString(); }
std::string boolText(const QCheckBox* c) { return c->isChecked() ? "true" : "false"; }

}  // namespace

SettingsWindow::SettingsWindow(QApplication* app, settings::Service* settingsSvc,
                               hotkeys::HotkeyManager* hotkeyMgr, history::Repository* repo,
                               std::string dataDir, HotkeyChangedCallback onHotkeyChanged,
                               SettingsWindowOptions options)
    : app_(app),
      settingsSvc_(settingsSvc),
      hotkeyMgr_(hotkeyMgr),
      repo_(repo),
      dataDir_(std::move(dataDir)),
      onHotkeyChanged_(std::move(onHotkeyChanged)),
      clipSvc_(options.clipSvc),
      log_(options.log ? std::move(options.log) : base::Logger::Default()),
      clipActions_(repo == nullptr ? nullptr : actions::NewInstanceActions(*repo, clipSvc_, log_)),
      shortcutState_(std::move(options.shortcutState)) {}

SettingsWindow::~SettingsWindow() { tasks_.CancelAndWait(); }

QWidget* SettingsWindow::Window() const { return win_.get(); }

void SettingsWindow::Show() {
  if (QThread::currentThread() == thread()) {
    showOnGui();
    return;
  }
  QMetaObject::invokeMethod(
      this, [this] { showOnGui(); }, Qt::QueuedConnection);
}

void SettingsWindow::Hide() {
  if (built_) win_->hide();
}

void SettingsWindow::showOnGui() {
  // A Show that arrives while a save is out comes after it, as it would if the save ran here:
  // the save's end hides the window, then this Show reads the values just stored.
  if (saving_) {
    showAfterSave_ = true;
    return;
  }
  if (!built_) build();
  loadValues();
  win_->show();
  win_->raise();
  win_->activateWindow();
  // Centred as a step of its own, once the window has its size for this showing.
  QMetaObject::invokeMethod(
      this, [this] { centre(); }, Qt::QueuedConnection);
}

void SettingsWindow::centre() {
  QScreen* screen = win_->screen() != nullptr ? win_->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = win_->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  win_->move(frame.topLeft());
}

void SettingsWindow::build() {
  win_ = std::make_unique<settingsWidget>([this] { applyEmphasis(); }, [this] { Hide(); },
                                          [this] { save(); });
  win_->setWindowTitle(QString::fromUtf8(kSettingsTitle));

  shortcut_ = entry("ctrl+shift+v", "shortcutEntry");
  shortcutWarning_ = new QLabel;
  shortcutWarning_->setObjectName(QStringLiteral("shortcutWarning"));
  shortcutWarning_->setWordWrap(true);
  // The warning comes and goes with almost every key typed into the shortcut. It takes the place
  // of the format help in one slot that keeps room for two lines (the longest warning), so the
  // form never moves while the user types.
  auto* shortcutSlot = new QWidget;
  shortcutHints_ = new QStackedLayout(shortcutSlot);
  shortcutHints_->setContentsMargins(0, 0, 0, 0);
  shortcutHints_->addWidget(hintLabel(domain::kHotkey));
  shortcutHints_->addWidget(shortcutWarning_);
  shortcutSlot->setMinimumHeight(2 * shortcutWarning_->fontMetrics().lineSpacing());
  maxHistory_ = defaultedEntry(domain::kMaxHistory, "maxHistoryEntry");
  maxAgeDays_ = defaultedEntry(domain::kMaxAgeDays, "maxAgeDaysEntry");
  ignoredApps_ = entry("keepass2, bitwarden", "ignoredAppsEntry");
  theme_ = new QComboBox;
  theme_->setObjectName(QStringLiteral("themeSelect"));
  theme_->addItems({QStringLiteral("dark"), QStringLiteral("light"), QStringLiteral("system")});
  theme_->setPlaceholderText(QStringLiteral("(Select one)"));
  theme_->setCurrentIndex(-1);
  startOnBoot_ = checkBox("Launch Vellumix at login", "startOnBoot");
  autoPaste_ = checkBox("Paste immediately after selecting a clip", "autoPaste");
  mouseTracking_ = checkBox("Popup follows mouse cursor", "popupMouseTracking");
  vimNavigation_ = checkBox("Vim-style navigation (j/k)", "vimNavigation");
  pollInterval_ = defaultedEntry(domain::kPollIntervalMs, "pollIntervalEntry");

  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->addRow(label(domain::kHotkey), column({shortcut_, shortcutSlot}));
  form->addRow(label(domain::kMaxHistory), column({maxHistory_, hintLabel(domain::kMaxHistory)}));
  form->addRow(label(domain::kMaxAgeDays), column({maxAgeDays_, hintLabel(domain::kMaxAgeDays)}));
  form->addRow(label(domain::kTheme), theme_);
  form->addRow(label(domain::kStartOnBoot), startOnBoot_);
  form->addRow(label(domain::kAutoPaste), column({autoPaste_, hintLabel(domain::kAutoPaste)}));
  form->addRow(label(domain::kPopupMouseTracking), mouseTracking_);
  form->addRow(label(domain::kVimNavigation), vimNavigation_);
  form->addRow(label(domain::kPollIntervalMs),
               column({pollInterval_, hintLabel(domain::kPollIntervalMs)}));
  form->addRow(label(domain::kIgnoredApps),
               column({ignoredApps_, hintLabel(domain::kIgnoredApps)}));

  auto* historyTitle = new QLabel(QStringLiteral("History"));
  QFont bold = historyTitle->font();
  bold.setBold(true);
  historyTitle->setFont(bold);
  stats_ = helpLabel(QStringLiteral("…"));
  stats_->setObjectName(QStringLiteral("statsLabel"));
  // Clips are stored whole, but the full-text index stops after the first MiB of each text.
  static_assert(history::kSearchedPrefixChars == 1024 * 1024, "the search help names the limit");
  auto* searchHelp = helpLabel(QStringLiteral(
      "Search looks at the first 1 MiB (1,048,576 characters) of each text: a word that "
      "starts after that is not found. Clips are stored whole."));
  searchHelp->setObjectName(QStringLiteral("searchHelp"));
  auto* clear = new QPushButton(QStringLiteral("Clear all history…"));
  clear->setObjectName(QStringLiteral("clearHistoryButton"));
  clear->setFlat(true);
  auto* openDir = new QPushButton(QStringLiteral("Open data directory"));
  openDir->setObjectName(QStringLiteral("openDataDirButton"));
  openDir->setFlat(true);
  auto* historyButtons = new QHBoxLayout;
  historyButtons->addWidget(clear);
  historyButtons->addStretch(1);
  historyButtons->addWidget(openDir);

  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("cancelButton"));
  save_ = new QPushButton(QStringLiteral("Save"));
  save_->setObjectName(QStringLiteral("saveButton"));
  save_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(save_);

  auto* outer = new QVBoxLayout(win_.get());
  outer->setContentsMargins(12, 12, 12, 12);
  outer->addLayout(form);
  outer->addWidget(separator());
  outer->addWidget(historyTitle);
  outer->addWidget(stats_);
  outer->addWidget(searchHelp);
  outer->addLayout(historyButtons);
  outer->addWidget(separator());
  outer->addLayout(buttons);
  const int need = outer->hasHeightForWidth() ? outer->totalHeightForWidth(480) : 0;
  win_->resize(480, std::max(300, need));
  applyEmphasis();

  connect(shortcut_, &QLineEdit::textChanged, this, [this](const QString& t) { liveCheck(t); });
  connect(clear, &QPushButton::clicked, this, [this] { confirmClear(); });
  connect(openDir, &QPushButton::clicked, this, [this] { openDataDir(); });
  connect(cancel, &QPushButton::clicked, this, [this] { Hide(); });
  connect(save_, &QPushButton::clicked, this, [this] { save(); });

  loadStats();
  built_ = true;
}

// The Save button is the primary one: drawn in the theme's selection colours.
void SettingsWindow::applyEmphasis() {
  if (save_ == nullptr) return;
  QPalette p = QApplication::palette();
  p.setColor(QPalette::Button, p.color(QPalette::Highlight));
  p.setColor(QPalette::ButtonText, p.color(QPalette::HighlightedText));
  save_->setPalette(p);
}

void SettingsWindow::liveCheck(const QString& text) {
  const std::string value = trimmedLower(text);
  auto checked = value.empty() ? std::expected<std::string, domain::SettingProblem>(value)
                               : domain::CheckSetting(domain::kHotkey, value);
  if (checked) {
    // The shortcut in force after a fallback says why it is not the stored one.
    if (!shown_.notice.empty() && (value == shown_.inForce || shown_.inForce.empty())) {
      shortcutWarning_->setText(QString::fromStdString("⚠ " + shown_.notice));
      shortcutHints_->setCurrentWidget(shortcutWarning_);
      return;
    }
    shortcutHints_->setCurrentIndex(0);  // the format help
    return;
  }
  shortcutWarning_->setText(QString::fromStdString("⚠ " + friendlyRule(checked.error().rule)));
  shortcutHints_->setCurrentWidget(shortcutWarning_);
}

void SettingsWindow::loadValues() {
  // Until the stored values are in the form, Save has nothing to save.
  const std::uint64_t generation = ++loadGeneration_;
  loading_ = true;
  actions_.Run(
      kLoadValuesDeadline,
      [svc = settingsSvc_](const base::Context& ctx) { return svc->GetAll(ctx); },
      [this, generation](auto& all) {
        // Only the newest Show's values go into the form.
        if (generation != loadGeneration_) return;
        loading_ = false;
        if (!all) return;
        applyValues(*all);
        // The statistics follow the values, as they did when the form was read at once.
        loadStats();
      });
}

void SettingsWindow::applyValues(const std::map<std::string, std::string>& all) {
  auto value = [&](std::string_view key) {
    auto it = all.find(std::string(key));
    return it == all.end() ? std::string() : it->second;
  };

  // The shortcut in force, which after a fallback at start is not the stored one.
  shown_ = shortcutState_ ? shortcutState_() : ShortcutState{};
  const std::string hotkey = shown_.inForce.empty() ? value(domain::kHotkey) : shown_.inForce;
  shortcut_->setText(QString::fromStdString(hotkey));
  liveCheck(shortcut_->text());
  maxHistory_->setText(QString::fromStdString(value(domain::kMaxHistory)));
  maxAgeDays_->setText(QString::fromStdString(value(domain::kMaxAgeDays)));
  ignoredApps_->setText(QString::fromStdString(value(domain::kIgnoredApps)));
  // A long list reads from its start, not from where the cursor was left.
  ignoredApps_->setCursorPosition(0);
  std::string theme = QString::fromStdString(value(domain::kTheme)).toLower().toStdString();
  if (theme.empty()) theme = "dark";
  if (int i = theme_->findText(QString::fromStdString(theme), Qt::MatchExactly); i >= 0) {
    theme_->setCurrentIndex(i);
  }
  SetCurrentTheme(theme);
  startOnBoot_->setChecked(value(domain::kStartOnBoot) == "true");
  pollInterval_->setText(QString::fromStdString(value(domain::kPollIntervalMs)));
  autoPaste_->setChecked(value(domain::kAutoPaste) == "true");
  mouseTracking_->setChecked(value(domain::kPopupMouseTracking) == "true");
  vimNavigation_->setChecked(value(domain::kVimNavigation) == "true");
}

void SettingsWindow::loadStats() {
  if (repo_ == nullptr) return;
  RunThenPost(
      tasks_, stats_.data(), kStatsDeadline,
      [repo = repo_](const base::Context& ctx) {
        auto counts = repo->CountNewest(ctx, kStatsLimit);
        return QString::fromStdString(counts ? statsText(*counts) : kStatsFailed);
      },
      [label = stats_](QString& text) {
        if (label) label->setText(text);
      });
}

int SettingsWindow::ActionsRunning() const { return actions_.Running(); }

void SettingsWindow::save() {
  // A save still running, or values not yet read into the form: nothing to save now.
  if (saving_ || loading_) return;
  std::vector<std::pair<std::string_view, std::string>> values = {
      {domain::kHotkey, trimmedLower(shortcut_->text())},
      {domain::kMaxHistory, trimmed(maxHistory_->text())},
      {domain::kTheme,
       theme_->currentIndex() >= 0 ? theme_->currentText().toStdString() : std::string()},
      {domain::kStartOnBoot, boolText(startOnBoot_)},
      {domain::kPollIntervalMs, trimmed(pollInterval_->text())},
      {domain::kAutoPaste, boolText(autoPaste_)},
      {domain::kPopupMouseTracking, boolText(mouseTracking_)},
      {domain::kVimNavigation, boolText(vimNavigation_)},
      {domain::kMaxAgeDays, trimmed(maxAgeDays_->text())},
      {domain::kIgnoredApps, trimmed(ignoredApps_->text())},
  };
  for (auto& [key, value] : values) {
    auto checked = domain::CheckSetting(key, value);
    if (!checked) {
      // The field to mend has the focus once the message is closed.
      if (QWidget* field = fieldOf(key); field != nullptr) {
        field->setFocus();
        if (auto* line = qobject_cast<QLineEdit*>(field); line != nullptr) line->selectAll();
      }
      showError(settingProblemText(checked.error()), win_.get());
      return;
    }
    value = std::move(*checked);
  }

  // The shortcut is registered before anything is stored, and nothing is stored when it is
  // refused: a stored shortcut is always one that was in force. The registration waits for the
  // X server, so it runs on the task with the writes.
  struct SaveOutcome {
    base::Status registered = base::Ok();
    base::Status stored = base::Ok();
    base::Status loginStart = base::Ok();
  };
  const std::string hotkey = values[0].second;
  std::optional<std::string> inForce;
  if (shortcutState_) inForce = shortcutState_().inForce;
  // The login start follows the saved setting, never the check box alone: Cancel leaves it as
  // it was.
  const bool startAtLogin = startOnBoot_->isChecked();
  saving_ = true;
  actions_.Run(
      kSaveDeadline,
      [svc = settingsSvc_, values, change = onHotkeyChanged_, hotkey, inForce,
       startAtLogin](const base::Context& ctx) -> SaveOutcome {
        SaveOutcome out;
        std::string previous;
        if (inForce) {
          previous = *inForce;
        } else if (auto stored = svc->Get(ctx, domain::kHotkey)) {
          previous = *stored;
        }
        std::optional<hotkeys::Shortcut> undo;
        if (change && hotkey != previous) {
          // Validation is the shortcut parser, so the text parses.
          auto sc = hotkeys::ParseShortcut(hotkey);
          out.registered = sc ? change(*sc) : base::Status(sc.error());
          if (!out.registered) return out;
          if (auto old = hotkeys::ParseShortcut(previous)) undo = *old;
        }
        for (const auto& [key, value] : values) {
          if (base::Status st = svc->Set(ctx, key, value); !st) {
            out.stored = st;
            break;
          }
        }
        // What is stored says which shortcut is in force: a save that could not be stored puts
        // the previous one back.
        if (!out.stored && undo) (void)change(*undo);
        if (out.stored)
          out.loginStart = autostart::Reconcile(startAtLogin, autostart::ProgramPath());
        return out;
      },
      [this, hotkey, theme = values[2].second, startAtLogin](SaveOutcome& out) {
        if (!out.registered) {
          endSave(SaveEnd::StayOpen);
          showError("hotkey " + base::Quote(hotkey) + " could not be registered: " +
                        out.registered.error().Message() + "\nNothing was saved.",
                    win_.get());
          return;
        }
        if (!out.stored) {
          endSave(SaveEnd::StayOpen);
          showError(out.stored.error().Message(), win_.get());
          return;
        }
        if (!out.loginStart) reportLoginStartFailure(startAtLogin, out.loginStart.error());
        afterSave(theme);
      });
}

QWidget* SettingsWindow::fieldOf(std::string_view key) const {
  const std::pair<std::string_view, QWidget*> fields[] = {
      {domain::kHotkey, shortcut_},
      {domain::kMaxHistory, maxHistory_},
      {domain::kTheme, theme_},
      {domain::kPollIntervalMs, pollInterval_},
      {domain::kMaxAgeDays, maxAgeDays_},
      {domain::kIgnoredApps, ignoredApps_},
      {domain::kStartOnBoot, startOnBoot_},
      {domain::kAutoPaste, autoPaste_},
      {domain::kPopupMouseTracking, mouseTracking_},
      {domain::kVimNavigation, vimNavigation_},
  };
  for (const auto& [name, field] : fields) {
    if (name == key) return field;
  }
  return nullptr;
}

void SettingsWindow::reportLoginStartFailure(bool startAtLogin, const base::Error& error) {
  log_->Info(std::string(startAtLogin ? "settings: autostart enable failed: "
                                      : "settings: autostart disable failed: ") +
             error.Message());
  // The window hides after the save; the message stands on its own.
  showError(std::string(startAtLogin ? kLoginStartEnableFailed : kLoginStartDisableFailed) + "\n" +
                error.Message() + "\nOther settings were saved.",
            nullptr);
}

void SettingsWindow::afterSave(const std::string& themeValue) {
  // The capture takes up the new ignored applications and age.
  if (clipSvc_ != nullptr) clipSvc_->ReloadSettings();

  const std::string theme = QString::fromStdString(themeValue).toLower().toStdString();
  SetCurrentTheme(theme);
  RunThemeChangedCallback(theme);
  applyEmphasis();
  endSave(SaveEnd::Hide);
}

void SettingsWindow::endSave(SaveEnd end) {
  saving_ = false;
  if (end == SaveEnd::Hide) Hide();
  if (showAfterSave_) {
    showAfterSave_ = false;
    showOnGui();
  }
}

void SettingsWindow::confirmClear() {
  auto* box = new QMessageBox(QMessageBox::Question, QString::fromUtf8(kClearTitle),
                              QString::fromUtf8(kClearMessage), QMessageBox::Yes | QMessageBox::No,
                              win_.get());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setDefaultButton(QMessageBox::No);
  connect(box, &QMessageBox::finished, this, [this](int result) {
    if (result == QMessageBox::Yes) clearHistory();
  });
  box->open();
}

void SettingsWindow::clearHistory() {
  if (!clipActions_) return;
  actions_.Run(
      kClearDeadline,
      [acts = clipActions_.get()](const base::Context& ctx) { return acts->Clear(ctx); },
      [this](base::Result<std::int64_t>& deleted) {
        if (!deleted) {
          showError(deleted.error().Message(), win_.get());
          return;
        }
        loadStats();
        showInfo(QString::fromUtf8(kClearedTitle), QString::fromUtf8(kClearedMessage));
      });
}

void SettingsWindow::openDataDir() {
  std::string dir = dataDir_;
  if (dir.empty()) dir = base::Getenv("HOME") + "/.local/share/vellumix";
  // xdg-open normally hands over to the file manager and ends at once; it is waited for on a
  // task, and only a failure to start it comes back here.
  actions_.Run(
      kXdgOpenWait, [dir](const base::Context& ctx) { return tools::OpenWithDefaultApp(ctx, dir); },
      [this, dir](base::Status& st) {
        if (!st) {
          showError("could not open file manager: " + st.error().Message() + "\nPath: " + dir,
                    win_.get());
        }
      });
}

void SettingsWindow::showError(const std::string& text, QWidget* parent) {
  auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Error"),
                              QString::fromStdString(text), QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (parent == nullptr) {
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
  } else {
    box->open();
  }
}

void SettingsWindow::showInfo(const QString& title, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, win_.get());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

std::unique_ptr<SettingsWindow> NewSettingsWindow(QApplication* app, settings::Service* settingsSvc,
                                                  hotkeys::HotkeyManager* hotkeyMgr,
                                                  history::Repository* repo, std::string dataDir,
                                                  HotkeyChangedCallback onHotkeyChanged,
                                                  SettingsWindowOptions options) {
  return std::make_unique<SettingsWindow>(app, settingsSvc, hotkeyMgr, repo, std::move(dataDir),
                                          std::move(onHotkeyChanged), std::move(options));
}

}  // namespace vellumix::ui
