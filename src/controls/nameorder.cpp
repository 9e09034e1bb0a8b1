#include "controls/nameorder.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <utility>

namespace zelvane {
namespace {

// The locale whose order names follow: the one in force (QLocale's default,
// which follows the user's settings), or French, the program's language,
// when that is "C", whose collation is only the order of code points.
QLocale OrderLocale() {
  const QLocale current;
  return current.language() == QLocale::C ? QLocale(QLocale::French, QLocale::France) : current;
}

const QCollator& Collator() {
  static QLocale locale = OrderLocale();
  static QCollator collator = [] {
    QCollator c(locale);
    c.setNumericMode(true);
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  if (const QLocale wanted = OrderLocale(); wanted != locale) {
    locale = wanted;
    collator.setLocale(locale);
  }
  return collator;
}

}  // namespace

int CompareNames(const QString& a, const QString& b) {
  const int order = Collator().compare(a, b);
  return order != 0 ? order : QString::compare(a, b, Qt::CaseSensitive);
}

QCollatorSortKey NameSortKey(const QString& name) { return Collator().sortKey(name); }

void SortNames(std::vector<QString>& names) {
  std::vector<std::pair<QCollatorSortKey, QString>> keyed;
  keyed.reserve(names.size());
  for (QString& name : names) keyed.emplace_back(NameSortKey(name), std::move(name));
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const int order = a.first.compare(b.first);
    return order != 0 ? order < 0 : QString::compare(a.second, b.second, Qt::CaseSensitive) < 0;
  });
  names.clear();
  for (auto& [key, name] : keyed) names.push_back(std::move(name));
}

}  // namespace zelvane
