#include "app/programicon.h"

namespace zelvane {

QIcon ProgramIcon() {
  // The built-in copy is the icon that the package installs in the theme;
  // drawing an SVG needs Qt's SVG plugins, which the package recommends.
  return QIcon::fromTheme(QStringLiteral("zelvane"), QIcon(QStringLiteral(":/zelvane/zelvane.svg")));
}

}  // namespace zelvane
