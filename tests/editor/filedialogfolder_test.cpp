// Where the editor's open and save dialogs start: the shown set's folder, else
// the folder last chosen in one of them, else the home folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QSettings>

#include <filesystem>

#include "core/setfile.h"
#include "editor/frmedition.h"
#include "platform/settings.h"
#include "support/scripted_dialogs.h"
#include "support/test_env.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;

const std::string kSet = "Set de sauvegarde Zelvane\r\n2.0.0\r\n/tmp\r\n0\r\n3\r\n0\r\n0\r\nX/etc/hosts\r\n";

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

class FileDialogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { QSettings(QSettings::IniFormat, QSettings::UserScope, kSettingsApplication).clear(); }
  // The folder the next dialog starts in, for each command that opens one.
  QString FolderOf(frmEdition& editor, const char* entry) {
    dialogs.AnswerFile("");  // cancelled
    editor.findChild<QAction*>(entry)->trigger();
    return dialogs.filesAsked.empty() ? QString("(no dialog)") : dialogs.filesAsked.back().folder;
  }

  test::TempDir dir;
  test::ScriptedDialogs dialogs;
};

TEST_F(FileDialogFolderTest, StartsInTheSetsFolderElseTheLastFolderElseHome) {
  fs::create_directories(dir.path() / "sets");
  fs::create_directories(dir.path() / "last");
  const std::string setPath = dir.Write("sets/Daily.zlv", kSet);
  const QString home = QString::fromStdString(HomeFolder());
  const struct {
    const char* what;
    bool setShown;
    const char* lastFolder;  // below the temporary folder; nullptr: none remembered
    QString expected;
  } cases[] = {
      {"the shown set's folder first", true, "last", Q(dir.path() / "sets")},
      {"a new set: the folder last chosen", false, "last", Q(dir.path() / "last")},
      {"a remembered folder that is gone: home", false, "gone", home},
      {"nothing remembered: home", false, nullptr, home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QSettings(QSettings::IniFormat, QSettings::UserScope, kSettingsApplication).clear();
    if (c.lastFolder != nullptr) SaveSetting("Dialogs", "LastFolder", Q(dir.path() / c.lastFolder));
    frmEdition editor;
    if (c.setShown) {
      editor.OpenFich(QString::fromStdString(setPath), true);
      ASSERT_EQ(editor.CurrentSetPath().toStdString(), setPath);
    } else {
      editor.AppendSource('X', "/etc/hosts");  // something to save
    }
    EXPECT_EQ(FolderOf(editor, "mnuFichier(1)"), c.expected) << "open";
    EXPECT_EQ(FolderOf(editor, "mnuFichier(3)"), c.expected) << "save as";
  }
}

TEST_F(FileDialogFolderTest, TheFolderOfAChosenFileIsRemembered) {
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  const std::string opened = dir.Write("a/Daily.zlv", kSet);
  frmEdition editor;
  dialogs.AnswerFile(QString::fromStdString(opened));
  editor.Open();
  EXPECT_EQ(GetSetting("Dialogs", "LastFolder"), Q(dir.path() / "a"));

  dialogs.AnswerFile(Q(dir.path() / "b" / "Copie.zlv"));
  ASSERT_TRUE(editor.SaveFich(true));
  EXPECT_EQ(GetSetting("Dialogs", "LastFolder"), Q(dir.path() / "b"));

  // A new set starts where the last file was chosen.
  editor.New();
  EXPECT_EQ(FolderOf(editor, "mnuFichier(1)"), Q(dir.path() / "b"));
}

}  // namespace
}  // namespace zelvane
