// Entry point of every test program: a private HOME and XDG folders, and for
// widget tests a QApplication on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_env.h"

#ifdef ZELVANE_GUI_TEST
#include <QApplication>
#endif

int main(int argc, char** argv) {
  const auto root = zelvane::test::IsolateUserFolders();
#ifdef ZELVANE_GUI_TEST
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return result;
}
