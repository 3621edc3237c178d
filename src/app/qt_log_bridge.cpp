#include "app/qt_log_bridge.h"

#include <QByteArray>
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include "base/logger.h"

namespace vellumix::app {

namespace {

void handleQtMessage(QtMsgType /*type*/, const QMessageLogContext& /*context*/,
                     const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  base::Logger::Default()->Info(
      std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace

void InstallQtLogBridge() { qInstallMessageHandler(handleQtMessage); }

}  // namespace vellumix::app
