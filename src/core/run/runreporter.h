// Where a run tells what it is doing: the run window's information label, or
// the headless runner's standard error.
#pragma once

#include <string>

namespace zelvane {

class RunReporter {
 public:
  virtual ~RunReporter() = default;
  // Replaces the information text and shows it at once.
  virtual void Info(const std::string& text) = 0;
};

// How the off-site copy that followed the run ended, if there was one.
enum class CopyEnd { kNone, kDone, kCancelled };

// The text that ends a run for an engine result code; `warnings`: the engine
// reported something besides progress (a run that ends with 0 then says so).
// A copy done is named at the end; a cancelled one says so.
std::string ResultText(int result, bool warnings = false, CopyEnd copy = CopyEnd::kNone);

}  // namespace zelvane
