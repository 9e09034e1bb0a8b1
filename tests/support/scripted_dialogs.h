// The scripted double installed as the desktop's message-box seam for as long
// as it lives.
#pragma once

#include "platform/dialogs.h"
#include "support/scripted_messages.h"

namespace zelvane::test {

// Answers dialogs from queues that a test fills beforehand and keeps what each one was asked, so
// the test can check it afterwards. Files, choices, passwords and texts have separate queues, so
// the order of answers counts only within one kind; plain messages use the base class's queue, and
// reports are only recorded. A request is recorded before its queue is read, so it is kept even
// when no answer is left and the test fails. The constructor and destructor set and clear one
// shared seam, so two objects must not overlap: the first to go clears it for both.
class ScriptedDialogs : public ScriptedMessages<Dialogs> {
 public:
  struct FileAsked {
    bool save;
    QString title;
    QString filter;
    QString folder;  // where the dialog starts
  };

  ScriptedDialogs() { SetDialogs(this); }
  ~ScriptedDialogs() override { SetDialogs(nullptr); }

  // The next file dialog answers `path` ("" cancels).
  void AnswerFile(const QString& path) { files_.push_back(path); }

  // Open and save requests draw on the same queue, so answers are scripted in the order the
  // dialogs come, whichever kind they are.
  QString GetOpenFileName(QWidget*, const QString& title, const QString& filter, const QString& folder) override {
    return NextFile(false, title, filter, folder);
  }
  QString GetSaveFileName(QWidget*, const QString& title, const QString& filter, const QString& folder) override {
    return NextFile(true, title, filter, folder);
  }

  std::vector<FileAsked> filesAsked;

  // Choose answers with the button whose caption is given, and the check box
  // state; AskPassword with the password ("" cancels).
  struct Chosen {
    QString text;
    QStringList buttons;
    QString checkBox;
    int defaultButton;
  };
  void AnswerChoice(const QString& button, bool checked = false) { choices_.push_back({button, checked}); }
  void AnswerPassword(const QString& password) { passwords_.push_back(password); }

  int Choose(const QString& text, const QStringList& buttons, const QString& checkBox, bool& checked,
             int defaultButton = 0) override {
    chosen.push_back({text, buttons, checkBox, defaultButton});
    if (choices_.empty()) {
      // ADD_FAILURE marks the test failed but does not stop it, so a result must follow; `checked`
      // keeps the caller's value here.
      ADD_FAILURE() << "unscripted choice: " << text.toStdString();
      return -1;
    }
    const auto [button, all] = choices_.front();
    choices_.pop_front();
    checked = all;
    // The place of the caption in the list: with buttons {"Skip", "Replace"}, "Replace" gives 1.
    // The match is exact, and a caption that is not there gives -1.
    return static_cast<int>(buttons.indexOf(button));
  }
  bool AskPassword(const QString& text, QString& password) override {
    passwordsAsked.push_back(text);
    if (passwords_.empty()) {
      ADD_FAILURE() << "unscripted password: " << text.toStdString();
      return false;
    }
    password = passwords_.front();
    passwords_.pop_front();
    // An empty answer has already overwritten `password` here; only the false result marks the
    // cancel.
    return !password.isEmpty();
  }

  // AskText answers with the text given ("" cancels).
  void AnswerText(const QString& text) { texts_.push_back(text); }
  bool AskText(const QString& text, QString& value) override {
    // `value` still holds the caller's proposal, which the answer overwrites below.
    textsAsked.push_back({text, value});
    if (texts_.empty()) {
      ADD_FAILURE() << "unscripted text: " << text.toStdString();
      return false;
    }
    value = texts_.front();
    texts_.pop_front();
    return !value.isEmpty();
  }
  struct TextAsked {
    QString text;
    QString proposed;
  };
  std::vector<TextAsked> textsAsked;

  std::vector<Chosen> chosen;
  std::vector<QString> passwordsAsked;

  struct Report {
    QString text;
    std::vector<ReportList> lists;
    MsgIcon icon;
    // The lines under `heading`; empty when there is no such list.
    QStringList Lines(const QString& heading) const {
      // With two lists under one heading, the first wins.
      for (const ReportList& list : lists)
        if (list.heading == heading) return list.lines;
      return {};
    }
  };
  void ShowReport(const QString& text, const std::vector<ReportList>& lists, MsgIcon icon) override {
    reports.push_back({text, lists, icon});
  }
  std::vector<Report> reports;

 private:
  QString NextFile(bool save, const QString& title, const QString& filter, const QString& folder) {
    filesAsked.push_back({save, title, filter, folder});
    if (files_.empty()) {
      ADD_FAILURE() << "unscripted file dialog: " << title.toStdString();
      return {};
    }
    const QString path = files_.front();
    files_.pop_front();
    return path;
  }
  std::deque<QString> files_;
  std::deque<std::pair<QString, bool>> choices_;
  std::deque<QString> passwords_;
  std::deque<QString> texts_;
};

}  // namespace zelvane::test
