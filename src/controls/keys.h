// Windows-style key codes and shift states, as the controls report them in
// their KeyDown / KeyUp signals.
#pragma once

#include <QKeyEvent>

namespace zelvane {

inline constexpr int kVkBack = 8;
inline constexpr int kVkDelete = 46;
inline constexpr int kVkPageUp = 33;
inline constexpr int kVkPageDown = 34;
inline constexpr int kVkDown = 40;

inline constexpr int kShiftMask = 1;
inline constexpr int kCtrlMask = 2;
inline constexpr int kAltMask = 4;

// The key code of a Qt key event; 0 for keys that have none.
int VirtualKeyCode(const QKeyEvent& event);
// Shift 1, Ctrl 2, Alt 4, added together.
int ShiftState(Qt::KeyboardModifiers modifiers);

}  // namespace zelvane
