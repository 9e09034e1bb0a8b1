// Benchmark of the editor's source list: the time to append N file rows whose
// names have no extension, first for names never seen (each looked up for its
// type), then for names the add-sources dialog's file list has already shown
// (their types known), and how many images the list's store then holds; then
// the editor's removal of N selected rows, all of them or every other one.
#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>

#include "controls/filetypes.h"
#include "editor/frmedition.h"
#include "editor/sourcerows.h"

namespace {

QString Name(const char* prefix, int i) { return QStringLiteral("/data/%1%2").arg(prefix).arg(i, 6, 10, QChar('0')); }

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  QTreeWidget list;
  list.setColumnCount(2);
  zelvane::ImageStore store;
  QElapsedTimer timer;

  timer.start();
  for (int i = 0; i < count; ++i) zelvane::AppendSourceRow(&list, store, 'X', Name("new", i));
  const qint64 unseen = timer.elapsed();

  timer.restart();
  for (int i = 0; i < count; ++i) zelvane::FileTypeOf(Name("listed", i).section(u'/', -1));
  const qint64 listing = timer.elapsed();
  timer.restart();
  for (int i = 0; i < count; ++i) zelvane::AppendSourceRow(&list, store, 'X', Name("listed", i));
  const qint64 listed = timer.elapsed();

  std::printf("%d rows without extension, names never seen: %lld ms\n", count, static_cast<long long>(unseen));
  std::printf("%d rows without extension, names the file list has shown: %lld ms (the list's own type lookups: %lld ms)\n",
              count, static_cast<long long>(listed), static_cast<long long>(listing));
  std::printf("%d images in the store\n", store.Count());

  // Removal in the editor: every row selected, then every other one of 2N.
  for (const int every : {1, 2}) {
    zelvane::frmEdition editor;
    for (int i = 0; i < count * every; ++i) editor.AppendSource('B', Name("dir", i) + "/*.*");
    QTreeWidget* rows = editor.SourceList();
    for (int i = 0; i < rows->topLevelItemCount(); i += every) rows->topLevelItem(i)->setSelected(true);
    timer.restart();
    editor.RemoveSources();
    const qint64 removal = timer.elapsed();
    std::printf("removing %d selected rows of %d: %lld ms (%d left)\n", count, count * every,
                static_cast<long long>(removal), rows->topLevelItemCount());
  }
  return 0;
}
