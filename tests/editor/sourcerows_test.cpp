// Source rows' images: one per file type (MIME), found without a walk, so
// that many files of one type cost one icon.
#include "editor/sourcerows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTreeWidget>
#include <cstdio>
#include <fstream>

#include "editor/frmedition.h"

namespace zelvane {
namespace {

// Resident memory of this process, in bytes.
long long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(SourceRowsTest, FilesOfOneTypeShareOneImageWhateverTheirNames) {
  ImageStore store;
  const int text = GetIconIndex("notes.txt", store);
  EXPECT_GT(text, ImageStore::kFolderTree);
  EXPECT_EQ(GetIconIndex("AUTRES.TXT", store), text);
  EXPECT_EQ(GetIconIndex("LISEZMOI", store), GetIconIndex("notes-2026", store));  // no extension: one type
  EXPECT_NE(GetIconIndex("photo.jpg", store), text);
  EXPECT_EQ(store.Count(), 5);
  EXPECT_EQ(store.IndexOf(TypeName("photo.jpeg")), GetIconIndex("photo.jpg", store));
}

// Ten thousand files without extension: one image for all, and memory that
// does not grow with an icon per file (a generous bound for the rows
// themselves). The time is measured by bench/sourcerows_bench.sh.
TEST(SourceRowsTest, TenThousandFilesWithoutExtensionAddWithMemoryFlat) {
  frmEdition editor;
  editor.AppendSource('X', "/data/warm-up");
  const long long before = ResidentBytes();
  for (int i = 0; i < 10000; ++i) editor.AppendSource('X', QStringLiteral("/data/fichiers/f%1").arg(i, 5, 10, QChar('0')));
  const long long grown = ResidentBytes() - before;
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed blocks in quarantine and maps its shadow:
  // resident memory then says nothing about ours. The image count below
  // still shows that no icon is made per file.
  std::printf("Mémoire résidente non bornée sous AddressSanitizer (+%lld Kio)\n", grown / 1024);
#else
  EXPECT_LT(grown, 48ll * 1024 * 1024) << grown / 1024 << " Kio";
#endif
  EXPECT_EQ(editor.Images().Count(), 3);
  QTreeWidget* list = editor.SourceList();
  ASSERT_EQ(list->topLevelItemCount(), 10001);
  EXPECT_EQ(list->topLevelItem(10000)->text(0), "/data/fichiers/f09999");
  EXPECT_EQ(list->topLevelItem(10000)->data(0, kImageIndexRole).toInt(), 3);
}

}  // namespace
}  // namespace zelvane
