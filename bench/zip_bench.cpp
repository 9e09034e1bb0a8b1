// Command-line driver of the zip engine for the benchmark:
//   zip_bench ARCHIVE LEVEL FOLDER [--quiet] [--encrypt] [--cancel-after BYTES]
//             [--writer parallel|libarchive] [--workers N] [--zlib-pieces]
//             [--no-read-back]
// archives FOLDER and every folder below it ("*.*" in each, empty folders
// kept), prints the engine's messages and exits with its result code. With
// --cancel-after, answers Cancel with true once BYTES are done and prints how
// long the engine took to stop. --encrypt takes the password from
// ZELVANE_BENCH_PASSWORD. Prints how long the run took from the note on its
// last entry to Complete: the central directory, the read-back check and
// the flush to disk.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/paths.h"
#include "core/zip/archivewriter.h"
#include "core/zip/eventqueue.h"
#include "core/zip/mvkzip.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Printer final : zelvane::ZipEvents {
  int result = -1;
  bool done = false;
  bool quiet = false;
  std::uint64_t cancelAfter = UINT64_MAX;
  std::uint64_t bytes = 0;
  bool cancelling = false;
  Clock::time_point cancelAt;
  Clock::time_point lastNote = Clock::now();
  void Progress(const std::string& msg) override {
    if (msg.rfind(" (", 0) == 0) lastNote = Clock::now();
    if (quiet && msg.rfind("zip ", 0) != 0) return;
    std::fputs(msg.c_str(), stdout);
    if (msg.rfind(" (", 0) == 0) std::fputc('\n', stdout);
  }
  void Cancel(const std::string&, bool& cancel) override {
    if (!cancelling && bytes >= cancelAfter) {
      cancelling = true;
      cancelAt = Clock::now();
    }
    cancel = cancelling;
  }
  void PasswordRequest(std::string& password, bool&) override {
    const char* env = std::getenv("ZELVANE_BENCH_PASSWORD");
    password = env != nullptr ? env : "";
  }
  void BytesDone(std::uint64_t b) override { bytes = b; }
  void ReadBackTime(double s) override { std::printf("read-back check: %.3f s\n", s); }
  void Complete(std::int32_t r) override {
    result = r;
    done = true;
    std::printf("after the last entry (central directory, read-back check, flush): %.3f s\n",
                std::chrono::duration<double>(Clock::now() - lastNote).count());
    if (cancelling) {
      const double s = std::chrono::duration<double>(Clock::now() - cancelAt).count();
      std::printf("cancel latency: %.3f s after %llu bytes\n", s, static_cast<unsigned long long>(bytes));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ARCHIVE LEVEL FOLDER [--quiet] [--encrypt] [--cancel-after BYTES] [--previous ARCHIVE]\n", argv[0]);
    return 2;
  }
  Printer printer;
  zelvane::EventQueue queue;
  zelvane::mvkZip engine(printer, queue.dispatcher());
  engine.RunFlag(true);
  engine.ZipFileName(zelvane::GetLongPath(argv[1]));
  engine.CompressionLevel(std::atoi(argv[2]));
  engine.IncludeEmptyFolders(true);
  std::string previous;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quiet") == 0) printer.quiet = true;
    else if (std::strcmp(argv[i], "--encrypt") == 0) engine.Encrypt(true);
    else if (std::strcmp(argv[i], "--cancel-after") == 0 && i + 1 < argc) printer.cancelAfter = std::strtoull(argv[++i], nullptr, 10);
    else if (std::strcmp(argv[i], "--writer") == 0 && i + 1 < argc && std::strcmp(argv[++i], "libarchive") == 0)
      zelvane::zip::SetWriterFactory([] { return zelvane::zip::MakeLibarchiveZipWriter(); });
    else if (std::strcmp(argv[i], "--no-read-back") == 0)
      zelvane::zip::SetReadBackCheckForBenchmark(false);  // to measure what the check costs
    else if (std::strcmp(argv[i], "--zlib-pieces") == 0)
      zelvane::zip::SetWriterFactory([] { return zelvane::zip::MakeParallelZipWriter(0, zelvane::zip::PieceCodec::kZlib); });
    else if (std::strcmp(argv[i], "--previous") == 0 && i + 1 < argc) {
      // A later run of a set: unchanged files are copied from this archive,
      // as its files cache (ARCHIVE.files, copied to where this run's goes)
      // describes it.
      previous = zelvane::GetLongPath(argv[++i]);
    } else if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc) {
      const unsigned n = static_cast<unsigned>(std::atoi(argv[++i]));
      zelvane::zip::SetWriterFactory([n] { return zelvane::zip::MakeParallelZipWriter(n); });
    }
  }
  // Every run writes its files cache beside its archive.
  zelvane::ZipSetup::Destination destination;
  destination.filesCache = zelvane::GetLongPath(argv[1]) + ".files";
  destination.previous = previous;
  if (!previous.empty()) {
    std::error_code error;
    std::filesystem::copy_file(previous + ".files", destination.filesCache,
                               std::filesystem::copy_options::overwrite_existing, error);
  }
  engine.SetDestination(destination);
  for (const auto& folder : zelvane::ListSubfolders(zelvane::GetLongPath(argv[3])))
    engine.AddFileSpec(zelvane::JoinPath(folder, "*.*"));
  engine.StartZip();
  queue.RunUntil([&] { return printer.done; });
  return printer.result;
}
