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
  };

  ScriptedDialogs() { SetDialogs(this); }
  ~ScriptedDialogs() override { SetDialogs(nullptr); }

  // The next file dialog answers `path` ("" cancels).
  void AnswerFile(const QString& path) { files_.push_back(path); }

  QString GetOpenFileName(QWidget*, const QString& title, const QString& filter) override {
    return NextFile(false, title, filter);
  }
  QString GetSaveFileName(QWidget*, const QString& title, const QString& filter) override {
    return NextFile(true, title, filter);
  }

  std::vector<FileAsked> filesAsked;

 private:
  QString NextFile(bool save, const QString& title, const QString& filter) {
    filesAsked.push_back({save, title, filter});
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
