// The scripted double installed as the desktop's message-box seam for as long
// as it lives.
#pragma once

#include "platform/dialogs.h"
#include "support/scripted_messages.h"

namespace zelvane::test {

class ScriptedDialogs : public ScriptedMessages<Dialogs> {
 public:
  ScriptedDialogs() { SetDialogs(this); }
  ~ScriptedDialogs() override { SetDialogs(nullptr); }
};

}  // namespace zelvane::test
