// frmAbout: the program's name, version, description and legal notice, the
// registered user, and two links (web page and mail address, kept in the
// settings) opened through the desktop.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QPushButton;

namespace zelvane {

// The program's version information.
inline constexpr const char* kProductName = "Morvek Zelvane";
inline constexpr const char* kFileDescription = "Programme de sauvegarde de données";
inline constexpr const char* kLegalCopyright = "© 2026 Morvek. Tous droits réservés.";

// Settings of the two links (section "About").
inline constexpr const char* kAboutSection = "About";
inline constexpr const char* kWebKey = "Web";
inline constexpr const char* kMailKey = "Mail";
inline constexpr const char* kDefaultWeb = "https://www.morvek.fr/zelvane";
inline constexpr const char* kDefaultMail = "zelvane@morvek.fr";

// Where the registered user's name is kept in the registry store.
inline constexpr const char* kUserInfoKey = ".Default\\Software\\Microsoft\\MS Setup (ACME)\\User Info";

// The registry store's "DefName" when present, else the account's full name
// from the password database, else "".
std::string GetRegisteredUser();

class frmAbout : public QDialog {
  Q_OBJECT

 public:
  explicit frmAbout(QWidget* owner = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void OnWebClick();
  void OnMailClick();

  QLabel* lblWeb1_;
  QLabel* lblMail1_;
  QString web_;   // the whole addresses, which the links may show cut
  QString mail_;
};

}  // namespace zelvane
