/*
 * Fits a progress line to the terminal's width and redraws it in place on standard error. Draw
 * measures the width at each call, so a resized window is followed, and lets Line choose the
 * fullest layout that fits. Clear erases the line only if Draw has put one there, so redirected
 * output gets no control codes.
 */
#include "runner/terminalbar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace zelvane::runner {
namespace {

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "é" is two bytes but counts
// once.
std::size_t Characters(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += Continuation(c) ? 0 : 1;
  return n;
}

// The first `room` characters of `text`.
std::string Head(std::string text, std::size_t room) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Continuation(text[i])) continue;
    if (chars == room) {
      text.resize(i);
      break;
    }
    ++chars;
  }
  return text;
}

// The last `room` characters of `text`, after "…" when it is cut.
std::string Tail(const std::string& text, std::size_t room) {
  const std::size_t chars = Characters(text);
  if (chars <= room) return text;
  // The extra 1 makes place for the ellipsis: 10 characters in a room of 4 skip 7 and keep 3 after
  // "…".
  std::size_t skip = chars - room + 1, i = 0;
  for (; i < text.size(); ++i) {
    if (Continuation(text[i])) continue;
    if (skip == 0) break;
    --skip;
  }
  return "…" + text.substr(i);
}

std::string Drawing(int bar, double part) {
  if (bar == 0) return {};
  // Rounds to the nearest cell: 0.42 of 24 gives 10 filled and 14 empty. `part` must lie within 0
  // and 1, or the count of empty cells goes negative; Line clamps it.
  const int filled = static_cast<int>(part * bar + 0.5);
  return "[" + std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(bar - filled), '-') +
         "] ";
}

}  // namespace

TerminalBar::TerminalBar() : tty_(::isatty(STDERR_FILENO) == 1) {}

std::string TerminalBar::Line(int width, double part, const Text& text) {
  part = std::clamp(part, 0.0, 1.0);
  char percent[16];
  const int shown = static_cast<int>(part * 100 + 0.5);
  // Padding to three digits keeps the counts from shifting as the percentage grows; after a phase
  // it would leave a gap.
  if (text.phase.empty()) std::snprintf(percent, sizeof percent, "%3d %% ", shown);
  else std::snprintf(percent, sizeof percent, "%d %% ", shown);
  const std::size_t room = static_cast<std::size_t>(std::max(1, width - 1));
  constexpr std::size_t kLeastName = 12;  // a name in less room than this is left out
  const std::string words = text.phase + percent + text.counts;
  // The nesting sets what is given up first: the innermost loop narrows the bar, the next drops
  // the name, the outer one drops the rate.
  for (const bool rate : {true, false}) {
    if (rate && text.rate.empty()) continue;
    const std::string said = words + (rate ? "  " + text.rate : std::string());
    for (const bool name : {true, false}) {
      if (name && text.name.empty()) continue;
      for (const int bar : {24, 16, 10, 6, 0}) {
        const std::string line = Drawing(bar, part) + said;
        const std::size_t used = Characters(line);
        if (!name && used <= room) return line;
        // The 2 is the gap before the name. A name shorter than kLeastName needs only its own
        // length.
        if (name && used + 2 + std::min(kLeastName, Characters(text.name)) <= room)
          return line + "  " + Tail(text.name, room - used - 2);
      }
    }
  }
  return Head(words, room);
}

void TerminalBar::Draw(double part, const Text& text) {
  if (!tty_) return;
  winsize ws{};
  const int width = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
  // The escape erases what a longer previous line left behind.
  std::fprintf(stderr, "\r%s\033[K", Line(width, part, text).c_str());
  shown_ = true;
}

void TerminalBar::Clear() {
  if (shown_) std::fputs("\r\033[K", stderr);
  shown_ = false;
}

}  // namespace zelvane::runner
