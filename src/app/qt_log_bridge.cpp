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

void handleQtMessage(QtMsgType type, const QMessageLogContext& /*context*/, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  base::Logger::Default()->Log(
      levelOf(type), std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  // Qt aborts after a fatal message, leaving a core file for what is a start-up failure (no
  // platform plugin could start, for one): end with the start-up failure status instead.
  if (type == QtFatalMsg) std::_Exit(1);
}

}  // namespace

void InstallQtLogBridge() { qInstallMessageHandler(handleQtMessage); }

}  // namespace vellumix::app
