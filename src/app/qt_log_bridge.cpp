#include "app/qt_log_bridge.h"

#include <unistd.h>

#include <QByteArray>
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>
#include <cstdlib>

#include "base/logger.h"

namespace vellumix::app {

namespace {

base::Level levelOf(QtMsgType type) {
  switch (type) {
    case QtDebugMsg:
      return base::Level::Debug;
    case QtInfoMsg:
      return base::Level::Info;
    case QtWarningMsg:
      return base::Level::Warn;
    case QtCriticalMsg:
    case QtFatalMsg:
      return base::Level::Error;
  }
  return base::Level::Info;
}

// Qt's X11 platform reports a dead X connection only through this warning, and then calls
// exit(1) itself: static destructors would run while the worker threads still use what they
// destroy. The process logs the loss and ends at once instead.
constexpr QLatin1String kXConnectionBroke{"The X11 connection broke"};

void handleQtMessage(QtMsgType type, const QMessageLogContext& /*context*/, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  const std::string_view message(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  if (type == QtWarningMsg && text.startsWith(kXConnectionBroke)) {
    base::Logger::Default()->Error("X server connection lost", {{"error", message}});
    std::_Exit(1);
  }
  base::Logger::Default()->Log(levelOf(type), message);
  // Qt aborts after a fatal message, leaving a core file for what is a start-up failure (no
  // platform plugin could start, for one): end with the start-up failure status instead.
  if (type == QtFatalMsg) std::_Exit(1);
}

}  // namespace

void InstallQtLogBridge() { qInstallMessageHandler(handleQtMessage); }

}  // namespace vellumix::app
