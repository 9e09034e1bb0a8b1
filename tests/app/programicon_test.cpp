// The windows' icon: the theme's "zelvane" where the package installed it,
// else the program's built-in copy of the icon the package installs.
#include <gtest/gtest.h>

#include <QFile>
#include <QIcon>
#include <QImage>

#include "app/programicon.h"
#include "support/test_env.h"

namespace zelvane::test {
namespace {

// The theme search paths and name belong to the whole process, so they are kept before each test
// and put back after it; otherwise a temporary folder would stay in force for later tests.
class ProgramIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_ = QIcon::themeSearchPaths();
    theme_ = QIcon::themeName();
  }
  void TearDown() override {
    QIcon::setThemeSearchPaths(paths_);
    QIcon::setThemeName(theme_);
  }
  QStringList paths_;
  QString theme_;
};

TEST_F(ProgramIconTest, TheInstalledThemeIconComesFirst) {
  TempDir dir;
  dir.Write("icons/hicolor/index.theme",
            "[Icon Theme]\nName=hicolor\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\nType=Fixed\n");
  // QImage::save makes no folders, so this file serves to have 32x32/apps exist before the picture
  // is written there.
  dir.Write("icons/hicolor/32x32/apps/.keep", "");
  QImage red(32, 32, QImage::Format_ARGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(QString::fromStdString(dir.str() + "/icons/hicolor/32x32/apps/zelvane.png")));
  QIcon::setThemeSearchPaths({QString::fromStdString(dir.str() + "/icons")});
  QIcon::setThemeName(QStringLiteral("hicolor"));

  // The picture is plain red and already 32 by 32, so a red centre pixel shows that the theme's
  // file was taken.
  const QImage shown = ProgramIcon().pixmap(32, 32).toImage();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.pixelColor(16, 16), QColor(Qt::red));
}

TEST_F(ProgramIconTest, WithoutAThemeIconTheBuiltInCopyIsUsed) {
  TempDir empty;
  // An empty folder offers no theme icon, which leaves the built-in copy to answer.
  QIcon::setThemeSearchPaths({QString::fromStdString(empty.str())});
  QIcon::setThemeName(QStringLiteral("hicolor"));
  EXPECT_FALSE(ProgramIcon().isNull());
  QFile builtIn(QStringLiteral(":/zelvane/zelvane.svg"));
  ASSERT_TRUE(builtIn.open(QIODevice::ReadOnly));
  EXPECT_EQ(builtIn.readAll().toStdString(), ReadFile(ZELVANE_ICON));
}

}  // namespace
}  // namespace zelvane::test
