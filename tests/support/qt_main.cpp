// main() for GoogleTest suites that need a QApplication. The platform is offscreen unless
// QT_QPA_PLATFORM says otherwise (the screenshot tests set it to xcb with their own Xvfb).
#include <gmock/gmock.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleMock(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
