// Restore window benchmark: the heap the window holds for an archive of
// ENTRIES entries (1,000,000 by default: folders of 1,000 files) once shown,
// and once it is closed; the time to index them and to search them.
//   restorewindow_bench [ENTRIES [FOLDER]]
// The entries are fed as if read from an archive, so that no huge archive is
// written; with FOLDER, a folder holding the archive Bench01.zip, the window
// is also opened on it as a user opens it: the time until it shows, until
// its content does, and the heap then. The heap is glibc's count of bytes in
// use (mallinfo2), mapped blocks included.
#include <malloc.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include <cstdio>
#include <memory>
#include <string>

#include "core/restore/archives.h"
#include "restore/frmrestauration.h"

namespace {

double Mb(double bytes) { return bytes / 1e6; }

std::size_t HeapInUse() {
  ::malloc_trim(0);
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;  // small blocks, and those mapped apart
}

zelvane::restore::ArchiveContent Content(std::size_t count) {
  zelvane::restore::ArchiveContent content;
  content.ok = true;
  content.entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    zelvane::restore::ArchiveEntry e;
    e.name = "home/anne/Documents/dossier-" + std::to_string(i / 1000) + "/fichier-" + std::to_string(i % 1000) +
             (i % 7 == 0 ? ".jpg" : ".txt");
    e.size = i;
    e.modified = 1800000000 + static_cast<std::time_t>(i);
    content.entries.push_back(std::move(e));
  }
  content.files = count;
  return content;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 1000000;
  const QString empty = QDir::tempPath() + "/zelvane-restorewindow-bench";
  QDir().mkpath(empty);

  const std::size_t before = HeapInUse();
  auto window = std::make_unique<zelvane::frmRestauration>(empty, QStringLiteral("Bench"), QString());
  window->show();
  (void)QTest::qWaitForWindowExposed(window.get());
  const std::size_t opened = HeapInUse();
  QElapsedTimer clock;
  {
    zelvane::restore::ArchiveContent content = Content(count);
    clock.start();
    window->ShowContent(std::move(content));
  }
  const qint64 indexed = clock.elapsed();
  QTest::qWait(50);
  const std::size_t shown = HeapInUse();

  auto* search = window->findChild<QLineEdit*>("txtRecherche");
  for (const char* typed : {"fichier-99", "jpg", "dossier-5"}) {
    clock.restart();
    search->setText(QString::fromUtf8(typed));
    (void)QTest::qWaitFor([&] { return !window->Busy(); }, 60000);
    std::printf("search \"%s\": %lld ms to show, 200 of them the pause before it starts\n", typed,
                static_cast<long long>(clock.elapsed()));
  }
  const std::size_t searched = HeapInUse();
  window->close();
  window.reset();
  QTest::qWait(200);  // a search still under way ends
  const std::size_t closed = HeapInUse();

  std::printf("%zu entries: indexed and shown in %lld ms\n", count, static_cast<long long>(indexed));
  std::printf("heap of the window shown: %.1f MB, %.1f bytes an entry (%.1f with a search shown)\n",
              Mb(static_cast<double>(shown - opened)), static_cast<double>(shown - opened) / static_cast<double>(count),
              static_cast<double>(searched - opened) / static_cast<double>(count));
  std::printf("heap after closing: %+.1f MB against before opening\n",
              Mb(static_cast<double>(closed) - static_cast<double>(before)));
  if (argc > 2) {
    const std::size_t start = HeapInUse();
    clock.restart();
    auto opened = std::make_unique<zelvane::frmRestauration>(QString::fromUtf8(argv[2]), QStringLiteral("Bench"), QString());
    opened->show();
    (void)QTest::qWaitForWindowExposed(opened.get());
    const qint64 visible = clock.elapsed();
    (void)QTest::qWaitFor([&] { return !opened->Busy(); }, 600000);
    const qint64 read = clock.elapsed();
    const std::size_t held = HeapInUse();
    opened.reset();
    QTest::qWait(200);
    std::printf("%s/Bench01.zip: window shown in %lld ms, its content in %lld ms; heap then %.1f MB, "
                "%+.1f MB once closed\n",
                argv[2], static_cast<long long>(visible), static_cast<long long>(read),
                Mb(static_cast<double>(held) - static_cast<double>(start)),
                Mb(static_cast<double>(HeapInUse()) - static_cast<double>(start)));
  }
  return 0;
}
