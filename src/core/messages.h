// The one way the program asks the user something or tells them something.
// The desktop shows a message box titled "Zelvane"; tests script the answers.
#pragma once

#include <string>

namespace zelvane {

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgAnswer { Ok, Cancel, Yes, No };

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Shows `text` (UTF-8, line breaks as CR LF) and returns the user's answer.
  virtual MsgAnswer Show(const std::string& text, MsgIcon icon, MsgButtons buttons) = 0;
};

}  // namespace zelvane
