// The scripted double installed as the desktop's message-box seam for as long
// as it lives.
#pragma once

#include "platform/dialogs.h"
#include "support/scripted_messages.h"

namespace zelvane::test {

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

  QString GetOpenFileName(QWidget*, const QString& title, const QString& filter, const QString& folder) override {
    return NextFile(false, title, filter, folder);
  }
  QString GetSaveFileName(QWidget*, const QString& title, const QString& filter, const QString& folder) override {
    return NextFile(true, title, filter, folder);
  }

  std::vector<FileAsked> filesAsked;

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
};

}  // namespace zelvane::test
