// Benchmark of the editor's source list: the time to append N file rows whose
// names have no extension (each looked up for its type's image), and how many
// images the list's store then holds.
#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>

#include "editor/sourcerows.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  QTreeWidget list;
  list.setColumnCount(2);
  zelvane::ImageStore store;
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < count; ++i)
    zelvane::AppendSourceRow(&list, store, 'X', QStringLiteral("/data/fichiers/f%1").arg(i, 6, 10, QChar('0')));
  const qint64 ms = timer.elapsed();
  std::printf("%d rows without extension: %lld ms, %d images in the store\n", count, static_cast<long long>(ms),
              store.Count());
  return 0;
}
