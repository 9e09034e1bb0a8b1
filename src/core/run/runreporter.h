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

// The text that ends a run for an engine result code; `warnings`: the engine
// reported something besides progress (a run that ends with 0 then says so).
std::string ResultText(int result, bool warnings = false);

}  // namespace zelvane
