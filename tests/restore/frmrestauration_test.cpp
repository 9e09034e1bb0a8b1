#include "restore/frmrestauration.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <set>

#include "controls/filenames.h"
#include "controls/mvkbrowser.h"
#include "support/gui_checks.h"
#include "support/on_modal.h"
#include "support/scripted_dialogs.h"
#include "support/test_env.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;

struct Entry {
  std::string name;  // a folder ends with "/"
  std::string content;
};

// A ZIP as the engine lays it out (absolute paths without their "/"),
// encrypted with AES-256 when `password` is not empty.
void WriteZip(const std::string& path, const std::vector<Entry>& entries, std::time_t when,
              const std::string& password = {}) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (!password.empty()) {
    ASSERT_EQ(archive_write_set_options(a, "zip:encryption=aes256"), ARCHIVE_OK) << archive_error_string(a);
    archive_write_set_passphrase(a, password.c_str());
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_mtime(entry, when, 0);
    const bool folder = e.name.back() == '/';
    archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, folder ? 0755 : 0640);
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  const timespec times[2] = {{when, 0}, {when, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

template <typename T>
T* Child(QWidget* window, const char* name) {
  T* child = window->findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

QStringList Column(QTreeWidget* list, int column) {
  QStringList texts;
  for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
  return texts;
}

// Every name the tree view shows, depth first, indented by level.
QStringList Shown(const QAbstractItemModel* model, const QModelIndex& parent = {}, int depth = 0) {
  QStringList names;
  for (int row = 0; row < model->rowCount(parent); ++row) {
    const QModelIndex index = model->index(row, 0, parent);
    names << QString(depth * 2, ' ') + index.data().toString();
    names << Shown(model, index, depth + 1);
  }
  return names;
}

QModelIndex Find(const QAbstractItemModel* model, const QString& name, const QModelIndex& parent = {}) {
  for (int row = 0; row < model->rowCount(parent); ++row) {
    const QModelIndex index = model->index(row, 0, parent);
    if (index.data().toString() == name) return index;
    if (const QModelIndex below = Find(model, name, index); below.isValid()) return below;
  }
  return {};
}

class RestoreWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dest = dir.str() + "/Sauvegardes";
    fs::create_directories(dest);
    WriteZip(dest + "/Daily01.zip", {{"home/anne/lettre.txt", "ancienne"}}, 1700000000);
    WriteZip(dest + "/Daily02.zip",
             {{"home/anne/", ""},
              {"home/anne/lettre.txt", "Chère Anne,"},
              {"home/anne/Été/plage.jpg", "jpeg"},
              {"home/anne/Été/vide/", ""}},
             1800000000);
    dir.Write("Sauvegardes/Autre01.zip", "another set's");
    target = dir.str() + "/Restauré";
    fs::create_directories(target);
  }

  std::unique_ptr<frmRestauration> Open(const QString& password = {}) {
    auto window = std::make_unique<frmRestauration>(QString::fromStdString(dest), QStringLiteral("Daily"), password);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }

  // Restores into `target` and waits for the summary.
  void RestoreInto(frmRestauration& window) {
    QSignalSpy ended(&window, &frmRestauration::RestoreEnded);
    RestoreIntoWithoutEnd(window);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
  }
  void RestoreIntoWithoutEnd(frmRestauration& window) {
    Child<QRadioButton>(&window, "optDossier")->click();
    Child<mvkBrowser>(&window, "mvkDossier")->SetText(QString::fromStdString(target));
    Child<QPushButton>(&window, "cmdRestaurer")->click();
  }

  test::TempDir dir;
  std::string dest, target;
};

TEST_F(RestoreWindowTest, ListsTheSetsArchivesNewestFirstAndSearchesTheContent) {
  test::ScriptedDialogs dialogs;
  auto window = Open();
  auto* archives = Child<QTreeWidget>(window.get(), "lstArchives");
  EXPECT_EQ(Column(archives, 0), (QStringList{"Daily02.zip", "Daily01.zip"}));
  EXPECT_EQ(Column(archives, 3), (QStringList{"2 fichiers", "1 fichier"}));
  auto* tree = Child<QTreeView>(window.get(), "tvwContenu");
  tree->expandAll();
  EXPECT_EQ(Shown(tree->model()),
            (QStringList{"home", "  anne", "    lettre.txt", "    Été", "      plage.jpg", "      vide"}));
  test::SaveScreenshot(window.get(), "restore-archives.png");
  test::ExpectTextsFit(window.get());
  for (const int column : {1, 2}) {  // sizes and dates are not cut
    const QModelIndex date = Find(tree->model(), "lettre.txt").siblingAtColumn(column);
    EXPECT_GE(tree->columnWidth(column), tree->fontMetrics().horizontalAdvance(date.data().toString())) << column;
  }

  QTest::keyClicks(Child<QLineEdit>(window.get(), "txtRecherche"), "PLAGE");
  EXPECT_EQ(Shown(tree->model()), (QStringList{"home", "  anne", "    Été", "      plage.jpg"}));
  test::SaveScreenshot(window.get(), "restore-search.png");

  archives->setCurrentItem(archives->topLevelItem(1));  // the older archive, the search still applied
  EXPECT_TRUE(Shown(tree->model()).isEmpty());
  Child<QLineEdit>(window.get(), "txtRecherche")->clear();
  tree->expandAll();
  EXPECT_EQ(Shown(tree->model()), (QStringList{"home", "  anne", "    lettre.txt"}));
}

TEST_F(RestoreWindowTest, RestoresTheSelectionAndAsksAboutFilesThatExist) {
  test::ScriptedDialogs dialogs;
  const std::string existing = target + "/home/anne/lettre.txt";
  fs::create_directories(fs::path(existing).parent_path());
  { std::ofstream(existing) << "modifiée"; }
  dialogs.AnswerChoice(QStringLiteral("&Garder les deux"), true);
  auto window = Open();
  auto* tree = Child<QTreeView>(window.get(), "tvwContenu");
  tree->expandAll();
  tree->selectionModel()->select(Find(tree->model(), "lettre.txt"),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  RestoreInto(*window);
  ASSERT_EQ(dialogs.chosen.size(), 1u);
  EXPECT_EQ(dialogs.chosen[0].text,
            QString::fromStdString("« " + existing + " » existe déjà.\nQue faire du fichier restauré ?"));
  EXPECT_EQ(dialogs.chosen[0].buttons,
            (QStringList{"&Remplacer", "&Garder les deux", "&Ignorer"}));
  EXPECT_EQ(dialogs.chosen[0].checkBox, "Faire de même pour &tous les fichiers qui existent déjà");
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Restauration terminée : 1 fichier restauré, 0 laissé tel quel, 0 non restauré.");
  EXPECT_EQ(test::ReadFile(existing), "modifiée");
  EXPECT_EQ(test::ReadFile(target + "/home/anne/lettre (restauré).txt"), "Chère Anne,");
  EXPECT_FALSE(fs::exists(target + "/home/anne/Été"));  // not selected

  // Nothing selected: the whole archive; the answer "for all" does not outlive its restore.
  dialogs.AnswerChoice(QStringLiteral("&Ignorer"), false);
  tree->clearSelection();
  RestoreInto(*window);
  EXPECT_EQ(dialogs.chosen.size(), 2u);
  EXPECT_EQ(dialogs.shown.back().text, "Restauration terminée : 1 fichier restauré, 1 laissé tel quel, 0 non restauré.");
  EXPECT_EQ(test::ReadFile(existing), "modifiée");
  EXPECT_EQ(test::ReadFile(target + "/home/anne/Été/plage.jpg"), "jpeg");
  EXPECT_TRUE(fs::is_directory(target + "/home/anne/Été/vide"));
}

TEST_F(RestoreWindowTest, TheRealQuestionHasItsButtonsAndCheckBox) {
  const std::string existing = target + "/home/anne/lettre.txt";
  fs::create_directories(fs::path(existing).parent_path());
  { std::ofstream(existing) << "modifiée"; }
  auto window = Open();
  QStringList captions;
  QString checkBox;
  test::OnModal<QMessageBox>([&](QMessageBox* box) {
    for (auto* button : box->buttons()) captions << button->text();
    checkBox = box->checkBox() != nullptr ? box->checkBox()->text() : QString();
    box->checkBox()->setChecked(true);
    test::SaveScreenshot(box, "restore-question.png");
    for (auto* button : box->buttons())
      if (button->text() == "&Remplacer") button->click();
    test::OnModal<QMessageBox>([](QMessageBox* summary) { summary->accept(); });  // the summary
  });
  RestoreInto(*window);
  EXPECT_EQ(captions, (QStringList{"&Remplacer", "&Garder les deux", "&Ignorer"}));
  EXPECT_EQ(checkBox, "Faire de même pour &tous les fichiers qui existent déjà");
  EXPECT_EQ(test::ReadFile(existing), "Chère Anne,");
}

TEST_F(RestoreWindowTest, AnEncryptedArchiveAsksItsPasswordOnceWhenTheSetsFails) {
  WriteZip(dest + "/Daily03.zip", {{"home/anne/secret.txt", "caché"}}, 1900000000, "sésame");
  test::ScriptedDialogs dialogs;
  auto window = Open(QStringLiteral("autre"));
  EXPECT_EQ(Child<QTreeWidget>(window.get(), "lstArchives")->topLevelItem(0)->text(3), "1 fichier, chiffrée");

  dialogs.AnswerPassword(QStringLiteral("faux"));
  RestoreIntoWithoutEnd(*window);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Mot de passe incorrect : rien n'a été restauré.");
  EXPECT_FALSE(fs::exists(target + "/home"));

  dialogs.AnswerPassword(QStringLiteral("sésame"));
  RestoreInto(*window);
  EXPECT_EQ(test::ReadFile(target + "/home/anne/secret.txt"), "caché");
  fs::remove_all(target + "/home");
  RestoreInto(*window);  // the password that opened it is remembered
  EXPECT_EQ(dialogs.passwordsAsked.size(), 2u);
  EXPECT_EQ(dialogs.passwordsAsked[0],
            "L'archive « Daily03.zip » est chiffrée avec un autre mot de passe que celui du set.\n"
            "Mot de passe de l'archive :");
  EXPECT_EQ(test::ReadFile(target + "/home/anne/secret.txt"), "caché");
}

// Cancelling while a question is up: the restore ends there, as cancelled.
class CancellingDialogs : public test::ScriptedDialogs {
 public:
  int Choose(const QString& text, const QStringList& buttons, const QString& box, bool& checked) override {
    if (window != nullptr) Child<QPushButton>(window, "cmdAnnuler")->click();
    return ScriptedDialogs::Choose(text, buttons, box, checked);
  }
  QWidget* window = nullptr;
};

TEST_F(RestoreWindowTest, CancelEndsTheRestoreAndSaysSo) {
  const std::string existing = target + "/home/anne/lettre.txt";
  fs::create_directories(fs::path(existing).parent_path());
  { std::ofstream(existing) << "modifiée"; }
  CancellingDialogs dialogs;
  dialogs.AnswerChoice(QStringLiteral("&Ignorer"));
  auto window = Open();
  dialogs.window = window.get();
  RestoreInto(*window);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Restauration annulée : 0 fichier restauré, 1 laissé tel quel, 0 non restauré.");
  EXPECT_FALSE(fs::exists(target + "/home/anne/Été/plage.jpg"));
  EXPECT_FALSE(window->Running());
  EXPECT_TRUE(Child<QPushButton>(window.get(), "cmdFermer")->isEnabled());
}

TEST_F(RestoreWindowTest, AFolderThatDoesNotExistIsCreatedWhenTheUserSaysSo) {
  test::ScriptedDialogs dialogs;
  auto window = Open();
  const std::string asked = target;
  target += "/nouveau/dossier";
  dialogs.Answer(MsgAnswer::No);
  RestoreIntoWithoutEnd(*window);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Le dossier « " + target + " » n'existe pas. Le créer ?");
  EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::YesNo);
  EXPECT_TRUE(fs::is_empty(asked));
  dialogs.Answer(MsgAnswer::Yes);
  RestoreInto(*window);
  EXPECT_EQ(test::ReadFile(target + "/home/anne/lettre.txt"), "Chère Anne,");
}

// A run of the set renumbered the archives while the window showed them: the
// name now names another archive, which is not restored in its place.
TEST_F(RestoreWindowTest, ArchivesRenumberedSinceTheyWereShownRestoreNothing) {
  test::ScriptedDialogs dialogs;
  auto window = Open();
  fs::rename(dest + "/Daily02.zip", dest + "/Daily03.zip");
  fs::rename(dest + "/Daily01.zip", dest + "/Daily02.zip");
  RestoreInto(*window);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "« " + dest + "/Daily02.zip » n'est plus l'archive choisie : une sauvegarde du set "
                                   "a renuméroté ses archives entre-temps. Rien n'a été restauré.");
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_EQ(Column(Child<QTreeWidget>(window.get(), "lstArchives"), 0), (QStringList{"Daily03.zip", "Daily02.zip"}));
}

// While a run of the set is under way (it holds the set's lock), the archive
// it set aside and one between two names are listed by age with a note and
// restored from as they are. Once the run deletes the set-aside archive, a
// restore from it says so and the list shows what is left.
TEST_F(RestoreWindowTest, ArchivesARunSetAsideOrIsRenamingAreListedAndRestored) {
  fs::rename(dest + "/Daily01.zip", dest + "/.Daily01.zip.zlv-aside");
  WriteZip(dest + "/Daily03.zi_", {{"home/anne/lettre.txt", "récente"}}, 1900000000);
  const int lock = ::open((dest + "/.Daily.zlvlock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dest)) names.insert(entry.path().filename().string());

  test::ScriptedDialogs dialogs;
  auto window = Open();
  auto* archives = Child<QTreeWidget>(window.get(), "lstArchives");
  EXPECT_EQ(Column(archives, 0), (QStringList{"Daily03.zi_ (en cours de renommage)", "Daily02.zip",
                                              ".Daily01.zip.zlv-aside (mise de côté par la sauvegarde en cours)"}));
  EXPECT_EQ(Column(archives, 3), (QStringList{"1 fichier", "2 fichiers", "1 fichier"}));
  test::ExpectTextsFit(window.get());
  test::SaveScreenshot(window.get(), "restore-set-aside.png");
  archives->setCurrentItem(archives->topLevelItem(2));
  RestoreInto(*window);
  EXPECT_EQ(dialogs.shown.back().text, "Restauration terminée : 1 fichier restauré, 0 laissé tel quel, 0 non restauré.");
  EXPECT_EQ(test::ReadFile(target + "/home/anne/lettre.txt"), "ancienne");
  std::set<std::string> after;
  for (const auto& entry : fs::directory_iterator(dest)) after.insert(entry.path().filename().string());
  EXPECT_EQ(after, names);  // nothing renamed

  // The run keeps its new archive: the set-aside one goes, and the lock.
  fs::remove(dest + "/.Daily01.zip.zlv-aside");
  ::close(lock);
  fs::remove_all(target + "/home");
  RestoreInto(*window);
  EXPECT_EQ(dialogs.shown.back().text, "« " + dest + "/.Daily01.zip.zlv-aside » n'est plus l'archive choisie : une "
                                       "sauvegarde du set a renuméroté ses archives entre-temps. Rien n'a été restauré.");
  EXPECT_FALSE(fs::exists(target + "/home"));
  EXPECT_EQ(Column(archives, 0), (QStringList{"Daily03.zi_ (renommage interrompu)", "Daily02.zip"}));
}

TEST_F(RestoreWindowTest, ADestinationWithoutArchivesSaysSo) {
  test::ScriptedDialogs dialogs;
  frmRestauration window(QString::fromStdString(dir.str()), QStringLiteral("Daily"), QString());
  EXPECT_EQ(Child<QLabel>(&window, "lblEtat")->text(), "Aucune archive de ce set dans son répertoire destination.");
  EXPECT_FALSE(Child<QPushButton>(&window, "cmdRestaurer")->isEnabled());
}

// The set's name is taken as bytes: one that is not UTF-8 still finds its archives.
TEST_F(RestoreWindowTest, ASetWhoseNameIsNotUtf8ListsItsArchives) {
  test::ScriptedDialogs dialogs;
  fs::copy_file(dest + "/Daily02.zip", dest + "/Caf\xe9" "01.zip");
  frmRestauration window(QString::fromStdString(dest), FromFileName("Caf\xe9"), QString());
  EXPECT_EQ(Child<QTreeWidget>(&window, "lstArchives")->topLevelItemCount(), 1);
  EXPECT_TRUE(Child<QPushButton>(&window, "cmdRestaurer")->isEnabled());
}

}  // namespace
}  // namespace zelvane
