// Directory tree benchmark: expanding a folder of many subfolders, and opening
// a path five levels deep whose every level is crowded.
//   tree_bench WORK_FOLDER [SUBFOLDERS]
#include <QApplication>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "controls/mvkrepertoire.h"

namespace fs = std::filesystem;
using zelvane::mvkRepertoire;

namespace {

double Millis(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Sorts its own copy: the caller still reads element 0 as the first run's time. `v` must hold at
// least one value.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tree_bench WORK_FOLDER [SUBFOLDERS]\n");
    return 2;
  }
  // Set before QApplication is built, as the platform plugin is chosen there; a value from the
  // environment wins over "offscreen".
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  const fs::path work = fs::weakly_canonical(fs::absolute(argv[1]));
  const int count = argc > 2 ? std::stoi(argv[2]) : 20000;

  // Wide: `count` subfolders, every tenth with a subfolder of its own (an expand button).
  const fs::path wide = work / "wide";
  if (!fs::exists(wide / "done")) {
    for (int i = 0; i < count; ++i) {
      const fs::path f = wide / ("Dossier " + std::to_string(i));
      // `create_directories` makes the parent as well, so one call covers both cases: with 20000
      // folders, 2000 of them get a "sous".
      fs::create_directories(i % 10 == 0 ? f / "sous" : f);
    }
    // Made last, to show that the fill was completed. It is a folder itself, so the tree lists it
    // as one more child of `wide`.
    fs::create_directory(wide / "done");
  }
  // Deep: five levels, 1000 siblings at each.
  const fs::path deep = work / "deep";
  fs::path target = deep;
  if (!fs::exists(deep / "done")) {
    fs::path level = deep;
    for (int depth = 1; depth <= 5; ++depth) {
      // Only "n500" is filled further at each level, which gives 5000 folders in all rather than
      // 1000 to the fifth power.
      for (int i = 0; i < 1000; ++i) fs::create_directories(level / ("n" + std::to_string(i)));
      level /= "n500";
    }
    fs::create_directory(deep / "done");
  }
  // Outside the block above, since the path is needed even when the folders exist already:
  // deep/n500/n500/n500/n500/n500.
  for (int depth = 1; depth <= 5; ++depth) target /= "n500";

  mvkRepertoire tree;
  tree.resize(400, 600);
  tree.show();
  const QString widePath = QString::fromStdString(wide.string());
  std::vector<double> expand, open;
  for (int run = 0; run < 5; ++run) {
    if (!tree.OpenAFolder(widePath)) {
      std::fprintf(stderr, "cannot open %s\n", widePath.toUtf8().constData());
      return 1;
    }
    QTreeWidgetItem* node = tree.SelectedItem();
    // Collapsed before the clock starts, so that every run times a real expansion of the node just
    // opened.
    tree.treRep()->collapseItem(node);
    const auto start = std::chrono::steady_clock::now();
    tree.treRep()->expandItem(node);
    app.processEvents();  // the view lays the rows out
    expand.push_back(Millis(start));
    // Guards the timing: a partly listed folder would look fast. With 20000 subfolders, 20001
    // children are expected.
    if (node->childCount() != count + 1) {  // + "done"
      std::fprintf(stderr, "expected %d children, got %d\n", count + 1, node->childCount());
      return 1;
    }
  }
  const QString deepPath = QString::fromStdString(target.string());
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    // Nothing is collapsed between runs, so from the second one on this path is already the
    // current one; the first time is therefore printed beside the median.
    tree.OpenAFolder(deepPath);
    app.processEvents();
    open.push_back(Millis(start));
    // Compared after the time is taken, so the check costs nothing in the figures; stopping short
    // of the deepest folder ends the benchmark with 1.
    if (tree.Path() != deepPath) {
      std::fprintf(stderr, "opened %s\n", tree.Path().toUtf8().constData());
      return 1;
    }
  }
  std::printf("expand %d subfolders: median %.1f ms (first %.1f ms, 5 runs)\n", count, Median(expand), expand[0]);
  std::printf("open a path 5 levels deep, 1000 folders a level: median %.1f ms (first %.1f ms, 5 runs)\n",
              Median(open), open[0]);
  return 0;
}
