#include "app/qt_log_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDebug>
#include <QtGlobal>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/logger.h"

namespace vellumix::app {
namespace {

// Qt's messages keep their text and take the level their kind says.
TEST(QtLogBridgeTest, QtMessagesKeepTheirTextAtTheirLevel) {
  std::vector<std::string> lines;
  const auto previous = base::Logger::Default();
  base::Logger::SetDefault(std::make_shared<base::Logger>(
      base::Level::Debug, [&lines](std::string_view line) { lines.emplace_back(line); }));
  InstallQtLogBridge();
  qWarning("QXcbConnection: could not connect to display %s", ":9");
  qCritical() << "plain";
  qDebug("debug from qt");
  qInfo("info from qt");
  qInstallMessageHandler(nullptr);
  base::Logger::SetDefault(previous);

  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(
      lines[0],
      ::testing::EndsWith(" level=WARN msg=\"QXcbConnection: could not connect to display :9\"\n"));
  EXPECT_THAT(lines[1], ::testing::EndsWith(" level=ERROR msg=plain\n"));
  EXPECT_THAT(lines[2], ::testing::EndsWith(" level=DEBUG msg=\"debug from qt\"\n"));
  EXPECT_THAT(lines[3], ::testing::EndsWith(" level=INFO msg=\"info from qt\"\n"));
}

// A fatal message is logged at ERROR and ends the process with status 1, not with an abort.
TEST(QtLogBridgeDeathTest, FatalMessageEndsWithStatusOne) {
  EXPECT_EXIT(
      {
        base::Logger::SetDefault(std::make_shared<base::Logger>(base::Level::Info));
        InstallQtLogBridge();
        qFatal("no platform plugin could be initialized");
      },
      ::testing::ExitedWithCode(1), "level=ERROR msg=\"no platform plugin could be initialized\"");
}

// Qt's xcb plugin would call exit(1) after this warning; the bridge ends the process itself,
// with one ERROR record, before Qt's exit can run destructors under the worker threads.
TEST(QtLogBridgeDeathTest, BrokenXConnectionEndsWithAnErrorRecord) {
  EXPECT_EXIT(
      {
        base::Logger::SetDefault(std::make_shared<base::Logger>(base::Level::Info));
        InstallQtLogBridge();
        qWarning("The X11 connection broke (error %d). Did the X11 server die?", 1);
        std::_Exit(3);  // not reached when the bridge ends the process
      },
      ::testing::ExitedWithCode(1),
      "level=ERROR msg=\"X server connection lost\" error=\"The X11 connection broke \\(error "
      "1\\)");
}

}  // namespace
}  // namespace vellumix::app
