// Run window benchmark: how long the window takes to show a burst of engine
// warnings (10,000 by default) and the end of the run, as a run over a tree of
// unreadable or special files sends them.
//   runwindow_bench [WARNINGS]
#include <QApplication>
#include <QLabel>
#include <QTextDocument>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "controls/mvkdock.h"
#include "run/frmexecution.h"
#include "run/frmmessage.h"

namespace {

// An engine that sends the burst as soon as it is started, every event
// through the window's own dispatcher, as the real engine's thread does.
class BurstEngine final : public zelvane::ZipEngine {
 public:
  BurstEngine(zelvane::ZipEvents& events, zelvane::Dispatcher dispatch, int count)
      : events_(events), dispatch_(std::move(dispatch)), count_(count) {}
  void ZipFileName(const std::string&) override {}
  void Encrypt(bool) override {}
  void IncludeEmptyFolders(bool) override {}
  void RunFlag(bool) override {}
  void CompressionLevel(int) override {}
  int AddFileSpec(const std::string&) override { return 0; }
  void StartZip() override {
    started = std::chrono::steady_clock::now();
    for (int i = 0; i < count_; ++i)
      dispatch_([this, i] {
        events_.Progress("zip warning: skipped: /home/anne/Projets/partage/f" + std::to_string(i) +
                         " (tube nommé : ignoré)\n");
      });
    dispatch_([this] { events_.Complete(0); });
  }
  std::chrono::steady_clock::time_point started;

 private:
  zelvane::ZipEvents& events_;
  zelvane::Dispatcher dispatch_;
  int count_;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::stoi(argv[1]) : 10000;
  BurstEngine* engine = nullptr;
  zelvane::frmExecution window(
      [](zelvane::BackupRun&, zelvane::ZipSetup&, zelvane::RunReporter&, std::string&) { return true; }, nullptr,
      [&](zelvane::ZipEvents& events, zelvane::Dispatcher dispatch) -> std::unique_ptr<zelvane::ZipEngine> {
        auto made = std::make_unique<BurstEngine>(events, std::move(dispatch), count);
        engine = made.get();
        return made;
      });
  window.SetTickInterval(60000);
  window.show();
  auto* info = window.findChild<QLabel*>(QStringLiteral("lblInfo"));
  while (!info->text().startsWith(QStringLiteral("Opération terminée"))) QCoreApplication::processEvents();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - engine->started).count();
  const int lines = window.Messages()->Dock()->TextArea()->document()->blockCount() - 1;
  std::printf("warnings shown                    %d\n", lines);
  std::printf("time to show them and the end     %.1f ms\n", ms);
  return lines == count ? 0 : 1;
}
