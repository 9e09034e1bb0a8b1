// The order in which a French user expects names: by the collation of the
// user's locale (French when the locale is "C"), accents after the letter they mark ("é" with "e"), case
// ignored, digits read as numbers ("a9" before "a10"). Equal names under that
// order keep their order by code points, so a sort never depends on chance.
#pragma once

#include <QCollatorSortKey>
#include <QString>

#include <vector>

namespace zelvane {

// Negative, zero or positive as `a` sorts before, with or after `b`.
int CompareNames(const QString& a, const QString& b);
inline bool NameLess(const QString& a, const QString& b) { return CompareNames(a, b) < 0; }
// A key that compares as CompareNames does, except that equal names give
// equal keys; for sorting many rows.
QCollatorSortKey NameSortKey(const QString& name);
// Sorts `names` in that order, through sort keys (many names).
void SortNames(std::vector<QString>& names);

}  // namespace zelvane
