// The progress bar that zelvane-run draws on a terminal's standard error:
// one line, redrawn in place, cut to the terminal's width.
#pragma once

#include <string>

namespace zelvane::runner {

class TerminalBar {
 public:
  TerminalBar();
  // Whether standard error is a terminal (no bar otherwise).
  bool Terminal() const { return tty_; }
  // "[#####-----]  42 % " and `text`; `part` from 0 to 1 (more is taken as 1).
  // `text` goes to the terminal as it is: names in it must be shown escaped
  // (zip::Shown). `phase`, when given, names the percentage
  // ("Copie hors site : 35 % ").
  void Draw(double part, const std::string& text, const std::string& phase = {});
  // Removes the bar before a line of text.
  void Clear();

 private:
  bool tty_;
  bool shown_ = false;
};

}  // namespace zelvane::runner
