// Feeds arbitrary bytes to the set-file readers: the editor's (a set read
// whole and written again must read back as the same set) and the run's, then
// the preparation of a run from what it accepts, against a private
// destination (lock, rotation, paths handed to the engine), given back at once.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/paths.h"
#include "core/run/backuprun.h"
#include "core/run/prepare.h"
#include "core/run/runset.h"
#include "core/setfile.h"

namespace {

class Quiet final : public zelvane::MessageSink, public zelvane::RunReporter, public zelvane::ZipEvents {
 public:
  zelvane::MsgAnswer Show(const std::string&, zelvane::MsgIcon, zelvane::MsgButtons) override {
    return zelvane::MsgAnswer::Ok;
  }
  void Info(const std::string&) override {}
  void Progress(const std::string&) override {}
  void Cancel(const std::string&, bool&) override {}
  void PasswordRequest(std::string&, bool&) override {}
  void Complete(std::int32_t) override {}
};

// Takes the engine's calls; checks what no path handed to it may hold.
class EngineCalls final : public zelvane::ZipSetup {
 public:
  void ZipFileName(const std::string& path) override {
    if (path.empty() || path.find('\0') != std::string::npos) std::abort();
  }
  void Encrypt(bool) override {}
  void IncludeEmptyFolders(bool) override {}
  void RunFlag(bool) override {}
  void CompressionLevel(int level) override {
    if (level != 9 && level != 6 && level != 2 && level != 0) std::abort();
  }
  int AddFileSpec(const std::string& pattern) override {
    if (pattern.find('\0') != std::string::npos) std::abort();
    return 0;
  }
};

// A private folder for the run's destination and the walk of "A" lines.
const std::string& Sandbox() {
  static const std::string folder = [] {
    std::string path = std::filesystem::temp_directory_path().string() + "/zelvane-fuzz-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) std::abort();
    std::filesystem::create_directories(path + "/dest");
    return path;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zelvane::CipherKeys keys;
  const auto sameVersion = [](std::string_view v) { return v == "2.0.0"; };
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto load = zelvane::ParseSetFile(bytes, keys, sameVersion);
  if (load.status == zelvane::SetFileLoad::Status::Ok) {
    const auto encoded = zelvane::EncodeSetFile(load.set, keys);
    if (encoded.bytes) {  // else a path with a CR, or a password the file cannot hold
      const auto again = zelvane::ParseSetFile(*encoded.bytes, keys, sameVersion);
      if (again.status != zelvane::SetFileLoad::Status::Ok || !(again.set == load.set)) std::abort();
    }
  }

  Quiet quiet;
  auto check = zelvane::CheckSetFileForRun(bytes, Sandbox() + "/Fuzz.zlv", keys, quiet);
  if (check.set.has_value() == !check.message.empty()) std::abort();  // one or the other
  if (!check.set) return 0;
  // The run acts only inside the sandbox: its destination, and the walk of
  // folder lines below it.
  zelvane::RunSet set = *check.set;
  set.destination = Sandbox() + "/dest";
  EngineCalls zip;
  zelvane::BackupRun run(quiet);
  if (!run.Begin(set, zip, quiet)) std::abort();
  for (const auto& entry : set.sources) {
    const std::string path = zelvane::JoinPath(Sandbox(), zelvane::GetNamePart(entry.path));
    zelvane::AddSourceEntry(entry.kind, path, zip);
  }
  run.Abandon(zelvane::BackupRun::Refusal::Preparation);
  return 0;
}
