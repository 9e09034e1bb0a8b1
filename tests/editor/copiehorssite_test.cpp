// The editor's "Copie hors site..." command and dialog, offscreen, with the
// real rclone: a local remote in the test's own rclone.conf, and a WebDAV
// server started on 127.0.0.1 for the trial of a remote that needs an account.
#include "editor/frmcopiehorssite.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "editor/frmedition.h"
#include "platform/offsitesettings.h"
#include "support/gui_checks.h"
#include "support/on_modal.h"
#include "support/rclone_servers.h"
#include "support/scripted_dialogs.h"
#include "support/test_env.h"
#include "support/ztry.h"

namespace zelvane {
namespace {
namespace fs = std::filesystem;
using test::RcloneServer;

// Runs the dialog that attaches an rclone copy to a set file, and the editor command that opens
// it. The fixture writes rclone.conf and the set file first, because Open() lists the remotes from
// that configuration as it builds the dialog. Tests find widgets by object name, click them, then
// read the outcome through LoadRemote(), keyed by the set's path, and through the messages
// recorded in dialogs. A trial runs in the background, so its result label is polled rather than
// read right after the click.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// PATH without rclone for as long as it lives.
class NoRcloneInPath {
 public:
  // PATH is copied into saved_ before the body overwrites it, and the new value is an empty
  // folder, so a lookup of rclone finds nothing.
  NoRcloneInPath() : saved_(std::getenv("PATH")) { ::setenv("PATH", empty_.str().c_str(), 1); }
  ~NoRcloneInPath() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  test::TempDir empty_;
  std::string saved_;
};

class CopieHorsSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    remote = dir.str() + "/distant";
    fs::create_directories(remote);
    // Both remotes are of type local, so "nas:" can be listed and chosen without any server behind
    // it.
    test::WriteRcloneConfig("[loc]\ntype = local\n\n[nas]\ntype = local\n\n");
    setPath = dir.Write("Quotidien.zlv", "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dir.str() +
                                             "/dest\r\n1\r\n5\r\n0\r\n0\r\nX/a.txt\r\n");
    // Storing nullopt removes the copy kept for this path, so a test starts with none unless it
    // saves one itself.
    SaveRemote(setPath, std::nullopt);
  }
  std::unique_ptr<frmCopieHorsSite> Open() {
    // The 5 is the set's own count, which the dialog shows when the copy's count is 0.
    auto dialog = std::make_unique<frmCopieHorsSite>(setPath, "Quotidien", 5, offsite::ListRemotes({}));
    dialog->show();
    return dialog;
  }
  template <typename T>
  static T* Find(QWidget* w, const char* name) {
    T* found = w->findChild<T*>(name);
    // A misspelt or renamed widget is reported by its name, which tells which lookup failed.
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  test::TempDir dir;
  test::ScriptedDialogs dialogs;
  std::string remote;
  std::string setPath;
};

// The entry follows "Planifier..." and needs a set file: the copy is kept
// under the file's path.
TEST_F(CopieHorsSiteTest, TheEntryNeedsASavedSet) {
  frmEdition editor;
  QMenu* menu = editor.menuBar()->actions().front()->menu();
  auto* entry = editor.findChild<QAction*>("mnuCopieHorsSite");
  ASSERT_NE(entry, nullptr);
  // Guards the fixed positions 6 and 7 read just below.
  ASSERT_GE(menu->actions().size(), 8);
  EXPECT_EQ(menu->actions()[6]->objectName(), "mnuPlanifier");
  EXPECT_EQ(menu->actions()[7], entry);
  EXPECT_EQ(entry->text(), "&Copie hors site...");
  EXPECT_FALSE(entry->isEnabled());
  editor.CopieHorsSite();  // nothing opens for a set without a file
  EXPECT_TRUE(dialogs.shown.empty());

  editor.OpenFich(QString::fromStdString(setPath), true);
  EXPECT_TRUE(entry->isEnabled());
  editor.pcChange = true;  // unsaved changes keep the set's file and path
  // The signal is emitted by hand because the menu is not opened here; it gives the editor its
  // chance to update the entry's state.
  emit menu->aboutToShow();
  EXPECT_TRUE(entry->isEnabled());

  // The handler has to be in place before trigger(), which does not return until the modal dialog
  // is closed; reject() closes it.
  test::OnModal<frmCopieHorsSite>([](frmCopieHorsSite* d) {
    EXPECT_EQ(d->findChild<QLabel*>("lblSet")->text(), "Set : Quotidien.zlv");
    d->reject();
  });
  entry->trigger();
  EXPECT_TRUE(dialogs.shown.empty());
  editor.pcChange = false;
  editor.New();
  EXPECT_FALSE(entry->isEnabled());
}

// The remotes the copy's dialog offers, once it is up; it is then closed.
// Any other window coming first is closed too, and named.
void CloseCopyDialog(QStringList& remotes, QString& other) {
  test::OnModal<QDialog>([&remotes, &other](QDialog* d) {
    if (auto* copy = qobject_cast<frmCopieHorsSite*>(d)) {
      auto* box = copy->findChild<QComboBox*>("comStockage");
      for (int i = 0; i < box->count(); ++i) remotes << box->itemText(i);
    } else {
      other = d->objectName();
    }
    d->reject();
  });
}

// An encrypted configuration whose password the keyring lacks: asked for
// once, stored through secret-tool's standard input, then found there by
// rclone and by the next opening, which asks nothing.
TEST_F(CopieHorsSiteTest, AnEncryptedConfigurationHasItsPasswordAskedOnceForTheKeyring) {
  test::StandInKeyring keyring;
  const test::ScopedEncryptedConfig encrypted;
  bool asked = false;
  QStringList remotes;
  QString other;
  test::OnModal<frmMotDePasseRclone>([&](frmMotDePasseRclone* d) {
    asked = true;
    EXPECT_EQ(d->windowTitle(), "Configuration de rclone chiffrée");
    auto* box = d->findChild<QLineEdit*>("txtMotDePasse");
    auto* ok = d->findChild<QPushButton*>("cmdOK");
    EXPECT_EQ(box->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(box, "motdepasse");
    EXPECT_TRUE(ok->isEnabled());
    test::SaveScreenshot(d, "copie-hors-site-mot-de-passe-rclone.png");
    CloseCopyDialog(remotes, other);
    ok->click();
  });
  CopieHorsSiteCommand(setPath, "Quotidien", 5, nullptr);
  EXPECT_TRUE(asked);
  EXPECT_EQ(other, "");
  EXPECT_EQ(remotes, QStringList{"loc:"});
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(keyring.Held(), "motdepasse");
  const std::string calls = keyring.Calls();
  EXPECT_EQ(calls.find("motdepasse"), std::string::npos) << calls;
  EXPECT_EQ(calls.substr(0, calls.find('\n', calls.find('\n') + 1) + 1),
            "lookup zelvane rclone-config\n"
            "store --label=Zelvane : mot de passe de la configuration de rclone zelvane rclone-config\n");

  remotes.clear();
  CloseCopyDialog(remotes, other);
  CopieHorsSiteCommand(setPath, "Quotidien", 5, nullptr);
  EXPECT_EQ(other, "");  // no question the second time
  EXPECT_EQ(remotes, QStringList{"loc:"});
}

// The same with the desktop's own keyring (GNOME's daemon on a private
// bus): the password typed is stored by secret-tool, rclone's copies get it
// from there, and the next opening asks nothing.
TEST_F(CopieHorsSiteTest, TheDesktopsKeyringKeepsThePasswordForRclone) {
  test::RealKeyring keyring;
  ASSERT_TRUE(keyring.Start()) << keyring.error;
  const test::ScopedEncryptedConfig encrypted;
  EXPECT_TRUE(offsite::ListRemotes({}).result.configPassword);
  QStringList remotes;
  QString other;
  int asked = 0;
  test::OnModal<frmMotDePasseRclone>([&](frmMotDePasseRclone* d) {
    ++asked;
    QTest::keyClicks(d->findChild<QLineEdit*>("txtMotDePasse"), "motdepasse");
    CloseCopyDialog(remotes, other);
    d->findChild<QPushButton*>("cmdOK")->click();
  });
  CopieHorsSiteCommand(setPath, "Quotidien", 5, nullptr);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(other, "");
  EXPECT_EQ(remotes, QStringList{"loc:"});
  EXPECT_TRUE(dialogs.shown.empty());
  const offsite::Remotes listed = offsite::ListRemotes({});
  EXPECT_TRUE(listed.result.Ok()) << listed.result.text << " / " << listed.result.detail;

  remotes.clear();
  CloseCopyDialog(remotes, other);
  CopieHorsSiteCommand(setPath, "Quotidien", 5, nullptr);
  EXPECT_EQ(other, "");
  EXPECT_EQ(remotes, QStringList{"loc:"});
}

// A password in the keyring that the configuration refuses (changed since
// with "rclone config") is asked for again, saying so, and replaced.
TEST_F(CopieHorsSiteTest, AKeyringPasswordThatIsRefusedIsAskedForAgain) {
  test::StandInKeyring keyring;
  const test::ScopedEncryptedConfig encrypted;
  keyring.Hold("ancien");
  QString explanation, other;
  QStringList remotes;
  test::OnModal<frmMotDePasseRclone>([&](frmMotDePasseRclone* d) {
    explanation = d->findChild<QLabel*>("lblExplication")->text();
    QTest::keyClicks(d->findChild<QLineEdit*>("txtMotDePasse"), "motdepasse");
    CloseCopyDialog(remotes, other);
    d->findChild<QPushButton*>("cmdOK")->click();
  });
  CopieHorsSiteCommand(setPath, "Quotidien", 5, nullptr);
  EXPECT_TRUE(explanation.startsWith("Le mot de passe gardé dans le trousseau n'ouvre pas la configuration de "
                                     "rclone : tapez le bon."))
      << explanation.toStdString();
  EXPECT_EQ(other, "");
  EXPECT_EQ(remotes, QStringList{"loc:"});
  EXPECT_EQ(keyring.Held(), "motdepasse");
  EXPECT_TRUE(dialogs.shown.empty());
}

// Turned down, the question leaves the keyring empty; the dialog opens and
// says why the configuration could not be read.
TEST_F(CopieHorsSiteTest, ThePasswordTurnedDownLeavesTheKeyringAlone) {
  test::StandInKeyring keyring;
  const test::ScopedEncryptedConfig encrypted;
  QStringList remotes;
  QString other, said;
  test::OnModal<frmMotDePasseRclone>([&](frmMotDePasseRclone* d) {
    test::OnModal<frmCopieHorsSite>([&](frmCopieHorsSite* c) {
      for (auto* label : c->findChildren<QLabel*>()) said += label->text() + "\n";
      c->reject();
    });
    d->reject();
  });
  CopieHorsSiteCommand(setPath, "Quotidien", 5, nullptr);
  EXPECT_EQ(keyring.Held(), "");
  EXPECT_EQ(keyring.Calls().find("store"), std::string::npos) << keyring.Calls();
  EXPECT_TRUE(said.contains("son mot de passe manque ou n'est pas le bon")) << said.toStdString();
}

TEST_F(CopieHorsSiteTest, WithoutRcloneTheCommandSaysSoAndChangesNothing) {
  SaveRemote(setPath, offsite::Remote{"nas:Sauvegardes", 4});
  frmEdition editor;
  editor.OpenFich(QString::fromStdString(setPath), true);
  {
    // The inner block limits the empty PATH to the command itself; PATH is back before the checks
    // run.
    NoRcloneInPath noRclone;
    editor.CopieHorsSite();
  }
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_NE(dialogs.shown[0].text.find("rclone n'est pas installé"), std::string::npos) << dialogs.shown[0].text;
  EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Error);
  const auto kept = LoadRemote(setPath);
  // The copy saved at the start must survive the refusal, with both its location and its count of
  // 4.
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->location, "nas:Sauvegardes");
  EXPECT_EQ(kept->keep, 4);
  EXPECT_FALSE(editor.pcChange);
}

TEST_F(CopieHorsSiteTest, ShowsTheRemotesAndTheStoredCopyAndOkStoresTheChoice) {
  SaveRemote(setPath, offsite::Remote{"nas:Sauvegardes/Zelvane", 0});
  auto dialog = Open();
  auto* remotes = Find<QComboBox>(dialog.get(), "comStockage");
  auto* folder = Find<QLineEdit>(dialog.get(), "txtDossier");
  auto* count = Find<QSpinBox>(dialog.get(), "spnNombre");
  ASSERT_EQ(remotes->count(), 2);
  EXPECT_EQ(remotes->itemText(0), "loc:");
  EXPECT_EQ(remotes->itemText(1), "nas:");
  EXPECT_TRUE(remotes->isEditable());
  // The stored location is split after the colon: "nas:Sauvegardes/Zelvane" gives "nas:" in the
  // list and "Sauvegardes/Zelvane" in the folder box.
  EXPECT_EQ(remotes->currentText(), "nas:");
  EXPECT_EQ(folder->text(), "Sauvegardes/Zelvane");
  EXPECT_EQ(count->value(), 0);
  // A count of 0 means as many as the set keeps: value() stays 0 while the text shows the 5 passed
  // by Open().
  EXPECT_EQ(count->text(), "autant que le set (5)");
  EXPECT_EQ(count->maximum(), 99);
  EXPECT_TRUE(Find<QPushButton>(dialog.get(), "cmdSupprimer")->isEnabled());
  EXPECT_NE(Find<QLabel>(dialog.get(), "lblAide")->text().indexOf("rclone config"), -1);
  test::ExpectTextsFit(dialog.get());

  // A remote typed rather than chosen, without its colon.
  remotes->setEditText("serveur");
  folder->setText("copies/zelvane");
  count->setValue(12);
  QTest::mouseClick(Find<QPushButton>(dialog.get(), "cmdOK"), Qt::LeftButton);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  const auto stored = LoadRemote(setPath);
  ASSERT_TRUE(stored.has_value());
  // The missing colon is added when the two boxes are joined. "serveur" is not in rclone.conf, so
  // OK accepts a remote the configuration does not list.
  EXPECT_EQ(stored->location, "serveur:copies/zelvane");
  EXPECT_EQ(stored->keep, 12);
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(CopieHorsSiteTest, ABadLocationIsRefusedAndTheStoredCopyStays) {
  SaveRemote(setPath, offsite::Remote{"nas:Sauvegardes", 3});
  auto dialog = Open();
  // With a leading dash the location would look like an option on rclone's command line. The
  // refusal leaves the dialog open for a correction.
  Find<QComboBox>(dialog.get(), "comStockage")->setEditText("-nas");
  QTest::mouseClick(Find<QPushButton>(dialog.get(), "cmdOK"), Qt::LeftButton);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_NE(dialogs.shown[0].text.find("ne peut pas commencer par « - »"), std::string::npos) << dialogs.shown[0].text;
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(LoadRemote(setPath)->location, "nas:Sauvegardes");
  EXPECT_EQ(LoadRemote(setPath)->keep, 3);
}

// Taking the copy away asks first; OK with both boxes empty does the same
// without the question.
TEST_F(CopieHorsSiteTest, TheCopyCanBeTakenAway) {
  SaveRemote(setPath, offsite::Remote{"nas:Sauvegardes", 3});
  auto dialog = Open();
  // The answer is queued before the click, since the question is asked and answered while the
  // click is being handled.
  dialogs.Answer(MsgAnswer::Cancel);
  QTest::mouseClick(Find<QPushButton>(dialog.get(), "cmdSupprimer"), Qt::LeftButton);
  EXPECT_TRUE(LoadRemote(setPath).has_value());
  dialogs.Answer(MsgAnswer::Ok);
  QTest::mouseClick(Find<QPushButton>(dialog.get(), "cmdSupprimer"), Qt::LeftButton);
  // One question for each of the two clicks; the first was cancelled and left the copy in place.
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_NE(dialogs.shown[1].text.find("ne seront plus copiées"), std::string::npos);
  EXPECT_FALSE(LoadRemote(setPath).has_value());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);

  // The copy must be stored again before Open(), so that the new dialog starts from filled boxes
  // and emptying them is a real change.
  SaveRemote(setPath, offsite::Remote{"nas:Sauvegardes", 3});
  dialog = Open();
  Find<QComboBox>(dialog.get(), "comStockage")->setEditText("");
  Find<QLineEdit>(dialog.get(), "txtDossier")->clear();
  QTest::mouseClick(Find<QPushButton>(dialog.get(), "cmdOK"), Qt::LeftButton);
  EXPECT_FALSE(LoadRemote(setPath).has_value());
  // Still 2: OK with empty boxes removed the copy without adding a question.
  EXPECT_EQ(dialogs.shown.size(), 2u);
}

// "Tester" answers while the dialog stays usable, and leaves the folder as it was.
TEST_F(CopieHorsSiteTest, TesterSaysWhetherTheFolderCanBeReachedAndWritten) {
  // Two files, one of them named after the set with a date and time, give "2 fichiers, dont 1
  // archive de ce set" in the first case.
  dir.Write("distant/Quotidien_2026-12-15_233012.zip", "1");
  dir.Write("distant/notes.txt", "2");
  test::TempDir served;
  RcloneServer server(RcloneServer::Kind::kWebdav, served.str());
  ASSERT_TRUE(server.Start()) << server.log();
  // "dav" and "davfaux" reach the same server, the second with a wrong password, so the two cases
  // differ by the login alone.
  test::WriteRcloneConfig("[loc]\ntype = local\n\n" + server.Section("dav") + server.Section("davfaux", "mauvais"));

  struct Case {
    const char* name;
    std::string remote, folder;
    const char* expected;
  };
  const Case cases[] = {
      {"local folder", "loc:", remote, "2 fichiers, dont 1 archive de ce set"},
      {"webdav", "dav:", "copies", "n'existe pas encore : la première copie le créera"},
      {"webdav, wrong password", "davfaux:", "copies", "ne peut pas être joint"},
      {"not a location", "", "copies", "ne désigne pas un stockage rclone"},
  };
  auto dialog = Open();
  auto* result = Find<QLabel>(dialog.get(), "lblResultat");
  auto* tester = Find<QPushButton>(dialog.get(), "cmdTester");
  for (const auto& c : cases) {
    Find<QComboBox>(dialog.get(), "comStockage")->setEditText(QString::fromStdString(c.remote));
    Find<QLineEdit>(dialog.get(), "txtDossier")->setText(QString::fromStdString(c.folder));
    // Without this, the previous case's answer could satisfy the wait before the new trial has
    // replied.
    result->clear();
    QTest::mouseClick(tester, Qt::LeftButton);
    ZTRY_VERIFY_WITH_TIMEOUT(result->text().contains(QString::fromUtf8(c.expected)), 30000)
        << c.name << ": " << result->text().toStdString();
    EXPECT_TRUE(tester->isEnabled()) << c.name;
    // c is a reference into the array, so comparing addresses picks out the first case, which has
    // a full answer to show.
    if (&c == &cases[0]) test::SaveScreenshot(dialog.get(), "copie-hors-site.png");
  }
  EXPECT_EQ(Names(remote), (std::set<std::string>{"Quotidien_2026-12-15_233012.zip", "notes.txt"}));
  // "copies" was tried on the WebDAV server but must not have been created there.
  EXPECT_TRUE(fs::is_empty(served.path()));
  EXPECT_FALSE(LoadRemote(setPath).has_value());  // a trial stores nothing
}

// A storage that accepts the connection and never answers: "Tester" says so
// once the idle limit has passed, not after rclone's retries.
TEST_F(CopieHorsSiteTest, TesterSaysWhenTheStorageDoesNotAnswer) {
  test::SilentServer silent;
  ASSERT_GT(silent.port(), 0);
  test::WriteRcloneConfig(silent.Section("muet", test::RemoteKind::kWebdav));
  ::setenv("ZELVANE_RCLONE_LIMITS", "1,2", 1);
  auto dialog = Open();
  Find<QComboBox>(dialog.get(), "comStockage")->setEditText("muet:");
  Find<QLineEdit>(dialog.get(), "txtDossier")->setText("copies");
  auto* result = Find<QLabel>(dialog.get(), "lblResultat");
  QSignalSpy ended(dialog.get(), &frmCopieHorsSite::TrialEnded);
  QTest::mouseClick(Find<QPushButton>(dialog.get(), "cmdTester"), Qt::LeftButton);
  // rclone by itself would try three times, each for the idle limit: 6 s.
  ZTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 5000);
  ::unsetenv("ZELVANE_RCLONE_LIMITS");
  EXPECT_TRUE(result->text().startsWith(
      QStringLiteral("Le stockage distant « muet:copies » ne répond pas (aucune réponse en 2 s).")))
      << result->text().toStdString();
  EXPECT_TRUE(Find<QPushButton>(dialog.get(), "cmdTester")->isEnabled());
  test::SaveScreenshot(dialog.get(), "copie-hors-site-muet.png");
}

// Closing the dialog during a trial stops it: rclone, waiting on a server
// that accepts connections and never answers, is killed (the test would hang
// on the dialog's end otherwise).
TEST_F(CopieHorsSiteTest, ClosingDuringATrialStopsIt) {
  // This socket listens but accept() is never called: the kernel completes connections from the
  // backlog, so rclone connects, sends its request and gets no reply.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  // The port was left at 0, so bind() took a free one; getsockname() writes it into address for
  // the URL below.
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  test::WriteRcloneConfig("[muet]\ntype = webdav\nurl = http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                          "/\n\n");
  auto dialog = Open();
  Find<QComboBox>(dialog.get(), "comStockage")->setEditText("muet:");
  QTest::mouseClick(Find<QPushButton>(dialog.get(), "cmdTester"), Qt::LeftButton);
  // The click returns while the trial is still running, so the button is already disabled and the
  // label says so.
  EXPECT_FALSE(Find<QPushButton>(dialog.get(), "cmdTester")->isEnabled());
  EXPECT_NE(Find<QLabel>(dialog.get(), "lblResultat")->text().indexOf("en cours"), -1);
  QTest::qWait(300);  // rclone is connected and waiting
  EXPECT_TRUE(dialog->Trying());
  // The dialog is destroyed while the socket is still open, so rclone's end cannot come from the
  // server dropping the connection.
  dialog.reset();
  ::close(silent);
}

}  // namespace
}  // namespace zelvane
