// frmEdition: the main window. It shows one backup set in its controls and
// offers New, Open, Save, Save as, Run, the recent sets, adding and removing
// sources, help, the file-type association and the about box.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QToolBar>
#include <QTreeWidget>
#include <array>
#include <functional>

#include "core/setfile.h"
#include "editor/mmru.h"
#include "editor/runtimes.h"
#include "editor/sourcerows.h"

namespace zelvane {

class mvkBrowser;
class mvkCompteur;

class frmEdition : public QMainWindow {
  Q_OBJECT
 public:
  explicit frmEdition(QWidget* parent = nullptr);

  // Loads a set file into the window; `ErrMsg` tells whether a file that
  // cannot be read is reported.
  void OpenFich(const QString& pcFich, bool ErrMsg);
  // Writes the set; `askName` always asks for a file name. True when written.
  bool SaveFich(bool askName);
  // True when the command in progress may go on (the set is saved, or the
  // user accepts losing its changes).
  bool AskSave();

  // The commands, as the menus, toolbar and keys run them.
  void New();
  void Open();
  void Save() { SaveFich(false); }
  void SaveAs() { SaveFich(true); }
  void Run();
  void OpenRecent(int i);
  void AddSources();
  void RemoveSources();
  void Help();
  void FileAssociation();
  void About();
  // Opens the restore window on the set's archives (enabled with a destination).
  void Restore();
  // Opens the schedule dialog (enabled once the set is saved).
  void Planifier();
  // Opens the off-site copy dialog (enabled for a saved set).
  void CopieHorsSite();
  void OpenExclusions();

  // Appends a source row of kind 'X', 'A' or 'B' (the add-sources dialog uses it).
  void AppendSource(char kind, const QString& path);
  QTreeWidget* SourceList() const { return lisSelect_; }
  ImageStore& Images() { return imaSelect_; }
  const MruMenu& Recent() const { return mru_; }
  // The lines under the set's fields that say when it last ran and runs next.
  RunTimes& When() { return *quand_; }
  QString CurrentSetPath() const { return currentSetPath_; }
  // The set as the window shows it.
  BackupSet ShownSet() const;
  QString Destination() const;
  // The name the set's archives start with: the set file's name without its
  // extension ("Sans Titre" for a set without a name), as FromFileName gives
  // it: bytes that are not UTF-8 are kept.
  QString ArchivePrefix() const;

  // Commands that live in other parts of the program, wired by the start-up.
  std::function<void(frmEdition&)> onAddSources;
  std::function<void(QWidget*)> onHelp;
  // The "Association de fichiers..." command, question included.
  std::function<void()> onFileAssociation;
  std::function<void(QWidget*)> onAbout;
  std::function<void(frmEdition&)> onRestore;
  // "Restaurer..." without a saved set (or without a destination): the
  // archives of every set in the destination, or one chosen.
  std::function<void(frmEdition&)> onRestoreWithoutSet;
  std::function<void(frmEdition&)> onSchedule;

  QString pcPwd;
  bool pcChange = false;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  // No menu on the menu bar and toolbar: it would show the toolbar's inner
  // name and could hide the toolbar for good.
  QMenu* createPopupMenu() override { return nullptr; }
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  void BuildToolBar();
  QIcon PlayIcon() const;
  void BuildControls();
  void OnCryptClicked();
  void OnChangePassword();
  void OnCompressionClicked();
  // Asks a new password; "" and false when the user gave up.
  bool AskPassword(QString& password);
  void SetCaptionFromPath();
  // After "Enregistrer sous": asks whether the schedule of the set saved
  // before (`from`) now runs the new file `to`, and moves it if so.
  void OfferScheduleToFollow(const std::string& from, const std::string& to);

  MruMenu mru_;
  std::array<QAction*, 5> mnuFichier_{};
  QAction* mnuRestaurer_ = nullptr;
  QAction* mnuPlanifier_ = nullptr;
  QAction* mnuCopieHorsSite_ = nullptr;
  QAction* mnuExclusions_ = nullptr;
  // A schedule runs the set file: only a saved set without changes has one to run.
  bool CanSchedule() const { return !currentSetPath_.isEmpty() && !pcChange; }
  // The off-site copy is kept by the set file's path: any saved set has one.
  void UpdateSavedEntries();
  ImageStore imaSelect_;
  QToolBar* tooBar_ = nullptr;
  mvkBrowser* mvkBrowse_;
  QTreeWidget* lisSelect_;
  QComboBox* comCompression_;
  QCheckBox* chkCrypt_;
  QPushButton* cmdPwd_;
  QCheckBox* chkIncludeEmptyFolder_;
  mvkCompteur* mvkCompte_;
  QLabel* lblDerniere_;
  QLabel* lblProchaine_;
  RunTimes* quand_;
  QString currentSetPath_;
  bool loading_ = false;
  QString lastCompression_;
};

}  // namespace zelvane
