// The progress bar that zelvane-run draws on a terminal's standard error:
// one line, redrawn in place, that fits the terminal's width.
#pragma once

#include <string>

namespace zelvane::runner {

class TerminalBar {
 public:
  // What the line says after the percentage. Texts go to the terminal as
  // they are: names in them must be shown escaped (zip::Shown).
  struct Text {
    std::string phase;   // before the percentage: "Compression : "
    std::string counts;  // "1/2 fichiers 81,0/190,7 Mo"
    std::string rate;    // "60,0 Mo/s reste 2 s"
    std::string name;    // the file in flight
  };

  TerminalBar();
  // Whether standard error is a terminal (no bar otherwise).
  bool Terminal() const { return tty_; }
  // "[#####-----]  42 % " and `text`; `part` from 0 to 1 (more is taken as 1).
  // `phase`, when given, names the percentage ("Copie hors site : 35 % ").
  void Draw(double part, const std::string& text, const std::string& phase = {}) { Draw(part, Text{phase, text, {}, {}}); }
  void Draw(double part, const Text& text);
  // Removes the bar before a line of text.
  void Clear();

  // The line drawn on a terminal `width` columns wide, in at most width - 1
  // characters (the cursor stays on the line). What gives way when room is
  // short, first to last: the bar's drawing (narrower, then none), the
  // name's beginning ("…/film.mkv", then no name), the rate, the end of
  // the counts.
  static std::string Line(int width, double part, const Text& text);

 private:
  bool tty_;
  bool shown_ = false;
};

}  // namespace zelvane::runner
