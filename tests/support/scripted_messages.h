// A scripted double for message boxes: records every message and answers from
// a queue of answers given by the test. Base is MessageSink for core code, or
// Dialogs (see scripted_dialogs.h) for the desktop seam.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/messages.h"

namespace zelvane::test {

struct ShownMessage {
  std::string text;
  MsgIcon icon;
  MsgButtons buttons;
};

template <typename Base>
class ScriptedMessages : public Base {
 public:
  void Answer(MsgAnswer answer) { answers_.push_back(answer); }

  MsgAnswer Show(const std::string& text, MsgIcon icon, MsgButtons buttons) override {
    shown.push_back({text, icon, buttons});
    if (!answers_.empty()) {
      const MsgAnswer answer = answers_.front();
      answers_.pop_front();
      return answer;
    }
    // Unscripted: only a lone OK may be answered without the test saying so.
    if (buttons != MsgButtons::Ok) ADD_FAILURE() << "unscripted question: " << text;
    return MsgAnswer::Ok;
  }

  std::vector<ShownMessage> shown;

 private:
  std::deque<MsgAnswer> answers_;
};

using RecordingSink = ScriptedMessages<MessageSink>;

}  // namespace zelvane::test
