// A zip engine double that records what preparing a run writes into it.
#pragma once

#include <string>
#include <vector>

#include "core/run/runreporter.h"
#include "core/zip/mvkzip.h"
#include "core/zip/zipsetup.h"

namespace zelvane::test {

// All setters append to one list, so a test can check the order between different options and not
// just their values. Each call becomes its name, a space and the value, with booleans as 1 or 0.
class RecordingZip : public ZipSetup {
 public:
  void ZipFileName(const std::string& path) override { calls.push_back("ZipFileName " + path); }
  void Encrypt(bool on) override { calls.push_back(std::string("Encrypt ") + (on ? "1" : "0")); }
  void IncludeEmptyFolders(bool on) override { calls.push_back(std::string("IncludeEmptyFolders ") + (on ? "1" : "0")); }
  void RunFlag(bool on) override { calls.push_back(std::string("RunFlag ") + (on ? "1" : "0")); }
  void CompressionLevel(int level) override { calls.push_back("CompressionLevel " + std::to_string(level)); }
  // The result is 0 whatever the spec, so an absent path and an existing one look the same to the
  // caller.
  int AddFileSpec(const std::string& spec) override {
    calls.push_back("AddFileSpec " + spec);
    return 0;
  }
  // Grows over successive runs; a test that reuses the double clears it in between.
  std::vector<std::string> calls;
};

// An owner of a run that ignores the engine's events.
class NoEvents : public ZipEvents {
 public:
  void Progress(const std::string& sMsg) override { messages.push_back(sMsg); }
  void Cancel(const std::string&, bool&) override {}
  // Leaves both arguments as the caller set them, as Cancel does.
  void PasswordRequest(std::string&, bool&) override {}
  void Complete(std::int32_t lResult) override { results.push_back(lResult); }
  std::vector<std::string> messages;
  std::vector<int> results;
};

// Keeps the texts in the order reported, so a refusal is looked for at the end.
class RecordingReporter : public RunReporter {
 public:
  void Info(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

}  // namespace zelvane::test
