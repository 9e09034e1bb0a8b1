// What the runner's tests share: the program under test, a plain set file
// ("Normale", no password, empty folders left out) and an archive's names.
#pragma once

#include <set>
#include <string>

#include "support/test_env.h"
#include "zip_test_util.h"

namespace zelvane::test {

inline std::string Runner() { return ZELVANE_RUNNER; }
// zelvane-run with `args` (quoted already), without a terminal for input.
inline CommandResult ZelvaneRun(const std::string& args) {
  return RunCommand(Quote(Runner()) + " " + args + " </dev/null");
}

inline std::string SetFile(const std::string& dest, int kept, const std::string& sources) {
  return "Set de sauvegarde Zelvane\r\n2.0.0\r\n" + dest + "\r\n1\r\n" + std::to_string(kept) + "\r\n0\r\n0\r\n" +
         sources;
}

inline std::set<std::string> EntriesOf(const std::string& zip) {
  std::set<std::string> names;
  for (const auto& e : ReadCentralDirectory(zip).list) names.insert(e.name);
  return names;
}

}  // namespace zelvane::test
