// What assistive technologies read of the dialogs (the editor, the
// add-sources dialog and the run window have theirs in tests/editor): each
// control a keyboard reaches has a French accessible name and description,
// and every command its own access key.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QApplication>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/frmabout.h"
#include "editor/frmbrowse.h"
#include "editor/frmcopiehorssite.h"
#include "editor/frmexclusions.h"
#include "editor/frmpwdgive.h"
#include "restore/frmmanquants.h"
#include "restore/frmrecherchearchives.h"
#include "restore/frmrestauration.h"
#include "restore/frmversions.h"
#include "schedule/frmplanifier.h"
#include "support/test_env.h"

namespace zelvane {
namespace {

// One dialog to check. `make` builds a new, parentless instance at each call and hands its
// ownership to the caller, so no test sees a window that another has changed. `name` labels the
// failures and also selects the exception made for frmAbout below.
struct Window {
  const char* name;
  std::function<std::unique_ptr<QWidget>()> make;
};

// A widget without an accessible interface gives an empty string, so the caller reports it as a
// missing text instead of dereferencing null.
QString Text(QWidget* w, QAccessible::Text which) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
  return face != nullptr ? face->text(which) : QString();
}

// The controls a keyboard reaches in `window`, as shown.
std::vector<QWidget*> Reached(QWidget* window) {
  // findChildren goes down through all levels, so controls inside frames and groups count too.
  // Three conditions select them: the focus policy has the Tab bit (a click-only policy does not),
  // neither the control nor a parent below the window is hidden, and focus is not handed on to a
  // proxy.
  std::vector<QWidget*> controls;
  for (QWidget* w : window->findChildren<QWidget*>())
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window) && w->focusProxy() == nullptr)
      controls.push_back(w);
  return controls;
}

// A session without a user manager: the schedule dialog as most see it first.
class NoManager : public UserManager {
 public:
  // Both overrides fail with a message and start nothing, so the schedule dialog can be built
  // without a systemctl command being run through this manager.
  bool Available(std::string& error) override {
    error = "aucun gestionnaire";
    return false;
  }
  bool Systemctl(const std::vector<std::string>&, std::string& error) override {
    error = "aucun gestionnaire";
    return false;
  }
};

// Lists the factories only: no dialog exists until a test calls `make`. A dialog added here is
// covered by both tests below.
std::vector<Window> Windows() {
  // Static because the frmPlanifier factory uses it after this function has returned. An ordinary
  // local would be gone by then.
  static NoManager manager;
  return {
      {"frmPwdGive", [] { return std::make_unique<frmPwdGive>(); }},
      {"frmCopieHorsSite",
       [] { return std::make_unique<frmCopieHorsSite>("/tmp/Quotidien.zlv", "Quotidien", 3, offsite::Remotes{}); }},
      {"frmMotDePasseRclone", [] { return std::make_unique<frmMotDePasseRclone>(); }},
      {"frmExclusions",
       [] { return std::make_unique<frmExclusions>("/tmp/Quotidien.zlv", frmExclusions::Rows{}); }},
      {"frmBrowse", [] { return std::make_unique<frmBrowse>(); }},
      {"frmRestauration", [] { return std::make_unique<frmRestauration>(QString(), QString(), QString()); }},
      {"frmVersions",
       [] {
         return std::make_unique<frmVersions>(std::vector<restore::ArchiveFile>{}, "home/anne/lettre.txt", "",
                                              RestoreWorker::Ask{});
       }},
      {"frmPlanifier",
       [] { return std::make_unique<frmPlanifier>("/tmp/Quotidien.zlv", "/usr/bin/zelvane-run", manager); }},
      {"frmAbout", [] { return std::make_unique<frmAbout>(); }},
      {"frmManquants",
       [] { return std::make_unique<frmManquants>(std::vector<restore::ArchiveFile>{}, "/home/anne", ""); }},
      {"frmRechercheArchives",
       [] {
         return std::make_unique<frmRechercheArchives>(std::vector<restore::ArchiveFile>{}, "facture", "",
                                                       RestoreWorker::Ask{});
       }},
  };
}

TEST(Accessible, EveryControlAKeyboardReachesHasANameAndADescription) {
  for (const Window& window : Windows()) {
    // Owned by the loop body, so each dialog is destroyed before the next one is built.
    const std::unique_ptr<QWidget> w = window.make();
    // Shown before its controls are gathered, so that what the dialog changes on being shown is
    // part of what is checked.
    w->show();
    const std::vector<QWidget*> controls = Reached(w.get());
    // With no control found the loop below would pass without checking anything.
    EXPECT_FALSE(controls.empty()) << window.name;
    for (QWidget* c : controls) {
      // The class name still identifies a control whose object name is empty.
      const std::string where = std::string(window.name) + " / " + c->objectName().toStdString() + " (" +
                                c->metaObject()->className() + ")";
      // Trimmed, so that a text made of spaces counts as missing.
      EXPECT_FALSE(Text(c, QAccessible::Name).trimmed().isEmpty()) << where;
      EXPECT_FALSE(Text(c, QAccessible::Description).trimmed().isEmpty()) << where;
    }
  }
}

// Every push button has its access key, none shared within a window (the
// labels' and check boxes' keys included).
TEST(Accessible, EveryButtonHasAnAccessKeyOfItsOwn) {
  for (const Window& window : Windows()) {
    const std::unique_ptr<QWidget> w = window.make();
    w->show();
    // The keys taken so far, each with the object name of its first holder. The map starts empty
    // for each window, since two dialogs may use the same key.
    std::map<QChar, QString> keys;
    // Records the access key of a caption and returns whether it has one. A key already taken is
    // reported here but still returns true, so a shared key is not also reported as a missing one.
    const auto take = [&](const QString& text, const QString& who) {
      // Finds an ampersand followed by another character: "&Fermer" gives position 0, and so the
      // key "f".
      const qsizetype amp = text.indexOf(QRegularExpression("&[^&]"));
      if (amp < 0) return false;
      // Lower case, because Alt+F and Alt+f are the same shortcut.
      const QChar key = text.at(amp + 1).toLower();
      // emplace does not replace an existing entry: on a duplicate, `at` points to the first
      // holder, which lets the message name both.
      const auto [at, fresh] = keys.emplace(key, who);
      EXPECT_TRUE(fresh) << window.name << ": " << who.toStdString() << " and " << at->second.toStdString()
                         << " share Alt+" << QString(key).toStdString();
      return true;
    };
    // Only a label with a buddy has a working access key, which moves the focus to that buddy. A
    // label without any key is accepted, so the result is ignored.
    for (QLabel* l : w->findChildren<QLabel*>())
      if (l->buddy() != nullptr && l->isVisibleTo(w.get())) take(l->text(), l->objectName());
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
      // Buttons that are hidden, out of reach of Tab, without a caption or captioned "..." need no
      // key, and theirs is not recorded.
      if (!b->isVisibleTo(w.get()) || !(b->focusPolicy() & Qt::TabFocus) || b->text().isEmpty() ||
          b->text() == "...")
        continue;
      // Check boxes, radio buttons and the like may lack a key, but one they have must not clash
      // with another.
      if (!qobject_cast<QPushButton*>(b)) {
        take(b->text(), b->objectName());
        continue;
      }
      // The about box's only button answers Enter and Escape, under its designed caption.
      if (std::string(window.name) == "frmAbout" && b->objectName() == "cmdOK") continue;
      EXPECT_TRUE(take(b->text(), b->objectName())) << window.name << " / " << b->objectName().toStdString() << " « "
                                                    << b->text().toStdString() << " » has no access key";
    }
  }
}

}  // namespace
}  // namespace zelvane
