// File list benchmark: listing a folder of many files of few types in the
// report view, sorted by name, as the add-sources dialog shows it.
//   filelist_bench WORK_FOLDER [FILES]
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "controls/mvkfichier.h"

namespace fs = std::filesystem;
using zelvane::mvkFichier;

namespace {

double Millis(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Takes a copy, so the caller's samples keep their order. `v` must not be empty; five samples give
// index 2, the middle one.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median time of `runs` listings of what the list shows.
double MedianRefresh(mvkFichier& list, int runs) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    list.RefreshList();
    // Inside the timed span, so that layout and painting left pending by the refresh are counted
    // too.
    QCoreApplication::processEvents();
    times.push_back(Millis(start));
  }
  return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: filelist_bench WORK_FOLDER [FILES]\n");
    return 2;
  }
  // Must come before QApplication, which picks its platform plugin from this variable. A value
  // already set is kept; otherwise no display is needed.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  const fs::path work = fs::weakly_canonical(fs::absolute(argv[1]));
  const int count = argc > 2 ? std::stoi(argv[2]) : 10000;

  // `count` small files over 20 extensions.
  const char* extensions[] = {".txt", ".doc", ".odt", ".pdf", ".jpg", ".png", ".mp3", ".zip", ".c",   ".h",
                              ".cpp", ".xml", ".csv", ".ods", ".html", ".css", ".js", ".json", ".log", ".md"};
  // The count is part of the name, so each size has its own folder, filled once and reused by
  // later runs.
  const fs::path folder = work / ("files-" + std::to_string(count));
  // The marker is written last: a fill cut short leaves none, and the next run writes the same
  // names again. The exit check expects exactly `count` items, so the list must leave this dot
  // file out.
  if (!fs::exists(folder / ".done")) {
    fs::create_directories(folder);
    // Sizes cycle from 0 to 2999 bytes and extensions every 20 files: file 3001 is "Fichier
    // 3001.doc" with 1 byte.
    for (int i = 0; i < count; ++i)
      std::ofstream(folder / ("Fichier " + std::to_string(i) + extensions[i % 20])) << std::string(i % 3000, 'x');
    std::ofstream(folder / ".done");
  }

  mvkFichier list;
  list.resize(800, 600);
  list.SetView(mvkFichier::lvwReport);
  list.SetMultiSelect(true);
  list.SetSorted(true);
  list.show();
  // Lets the window's first display finish before the clock starts, so `first` measures the
  // listing alone.
  QCoreApplication::processEvents();

  const QString path = QString::fromStdString(folder.string());
  auto start = std::chrono::steady_clock::now();
  list.SetPath(path);
  QCoreApplication::processEvents();
  const double first = Millis(start);
  // Read before the later listings can add to it, since the exit check is about the first one
  // only.
  const int fetchesFirst = list.IconFetches();

  const double report = MedianRefresh(list, 5);
  list.SetView(mvkFichier::lvwList);
  const double listView = MedianRefresh(list, 3);

  list.SetView(mvkFichier::lvwReport);
  // Fills the report view again, untimed, so that what follows measures emptying a full list.
  list.RefreshList();
  start = std::chrono::steady_clock::now();
  // Relies on WORK_FOLDER having no entry named "absent": a missing folder leaves nothing to list.
  list.SetPath(QString::fromStdString((work / "absent").string()));
  QCoreApplication::processEvents();
  const double clearing = Millis(start);
  list.SetPath(path);

  // The same number of files without extension ("Fichier 12"): each has its
  // own type by name, looked up per file but sharing the generic type's image.
  const fs::path bare = work / ("bare-" + std::to_string(count));
  if (!fs::exists(bare / ".done")) {
    fs::create_directories(bare);
    for (int i = 0; i < count; ++i) std::ofstream(bare / ("Fichier " + std::to_string(i))) << std::string(i % 3000, 'x');
    std::ofstream(bare / ".done");
  }
  const QString barePath = QString::fromStdString(bare.string());
  list.SetPath(barePath);
  const double bareReport = MedianRefresh(list, 5);
  // Must be read while the files without extension are still listed, before the path changes back.
  const int bareImages = list.ListImageCount();
  // Back to the first folder, because the item count printed and checked below is that folder's.
  list.SetPath(path);

  std::printf("files listed                 %d\n", list.ListItemCount());
  std::printf("first listing, report view   %.1f ms\n", first);
  std::printf("listing, report view (median of 5)  %.1f ms\n", report);
  std::printf("listing, list view (median of 3)    %.1f ms\n", listView);
  std::printf("emptying the list of them          %.1f ms\n", clearing);
  std::printf("icons fetched at first listing      %d (20 extensions, one per type)\n", fetchesFirst);
  std::printf("icons fetched in all %d listings     %d\n", 1 + 5 + 3, list.IconFetches());
  std::printf("images in the list                  %d\n", list.ListImageCount());
  std::printf("listing without extensions (median of 5)  %.1f ms (%.2f of the time with extensions)\n",
              bareReport, bareReport / report);
  std::printf("images after the files without extension  %d\n", bareImages);
  // Timings do not affect the exit code: it is 0 when every file is listed and the first listing
  // fetched at most one icon per extension.
  return list.ListItemCount() == count && fetchesFirst <= 20 ? 0 : 1;
}
