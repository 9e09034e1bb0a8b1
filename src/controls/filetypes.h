// The desktop's type (MIME) of a file by its name alone, shared by the file
// list and the editor's source rows, so that a name the list has shown is not
// looked up again when it is added.
#pragma once

#include <QMimeType>
#include <QString>

namespace zelvane {

// A name without extension gets the generic type unless the desktop knows
// the whole name. Remembered by name: such a name goes through every pattern
// of the desktop's database, which costs many times a lookup by extension.
QMimeType FileTypeOf(const QString& name);

}  // namespace zelvane
