/*
 * Draws one progress line on stderr and redraws it in place, doing nothing when stderr is not a
 * terminal. Draw() marks the bar as shown and Clear() erases it only then, so Clear() may be
 * called at any time before printing text.
 */
#include "runner/terminalbar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace zelvane::runner {

TerminalBar::TerminalBar() : tty_(::isatty(STDERR_FILENO) == 1) {}

void TerminalBar::Draw(double part, const std::string& text, const std::string& phase) {
  if (!tty_) return;
  part = std::clamp(part, 0.0, 1.0);
  winsize ws{};
  // A failed query or a width of 40 columns or less counts as 80.
  const int width = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 40 ? ws.ws_col : 80;
  constexpr int kBar = 24;
  // Rounded to the nearest cell: 0.42 gives 10.58, so 10 of 24.
  const int filled = static_cast<int>(part * kBar + 0.5);
  char percent[16];
  const int shown = static_cast<int>(part * 100 + 0.5);
  if (phase.empty()) std::snprintf(percent, sizeof percent, "%3d %% ", shown);
  else std::snprintf(percent, sizeof percent, "%d %% ", shown);
  std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(kBar - filled), '-') + "] " + phase + percent + text;
  // Cut to the width, never inside a character (bytes count as columns: a
  // line with accents stops short of the edge).
  if (static_cast<int>(line.size()) > width - 1) {
    // One column stays free so that the cursor does not wrap. line[cut] is the first byte dropped:
    // while it continues a character, the cut moves back to that character's start.
    std::size_t cut = static_cast<std::size_t>(width - 1);
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) --cut;
    line.resize(cut);
  }
  // Erasing to the end of the line removes what a longer previous text left there.
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  shown_ = true;
}

void TerminalBar::Clear() {
  if (shown_) std::fputs("\r\033[K", stderr);
  shown_ = false;
}

}  // namespace zelvane::runner
