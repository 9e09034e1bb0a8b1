// frmPwdGive: asks for a set's password twice, masked, and accepts it only
// when both entries are equal, not empty, and storable in a set file. The tag
// is "OK" when accepted; the password is then the text of txtPwd.
#pragma once

#include <string>

#include <QDialog>

#include "core/cipher.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace zelvane {

class frmPwdGive : public QDialog {
  Q_OBJECT
  Q_PROPERTY(QString Tag READ Tag)

 public:
  explicit frmPwdGive(QWidget* owner = nullptr);
  frmPwdGive(const CipherKeys& keys, QWidget* owner);

  // Verdict on the two boxes: 0 accepted, 1 try again, 2 give up.
  enum Verdict { kAccepted = 0, kRetry = 1, kGiveUp = 2 };
  int CheckPwd();

  const QString& Tag() const { return tag_; }
  QString Password() const;

  static const char* const kMismatch;
  static const char* const kEmpty;
  static const char* const kNotStorable;
  // The refusal of a password holding a character the set file cannot hold.
  static std::string CharacterNotStorable(const QString& character);

 private:
  void OnOk();

  CipherKeys keys_;
  QString tag_;
  QLineEdit* txtPwd_;
  QLineEdit* txtConfirm_;
  QPushButton* cmdOK_;
  QPushButton* cmdCancel_;
};

}  // namespace zelvane
