#include "core/commandline.h"

#include "core/paths.h"

namespace zelvane {

StartRequest ParseCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return {};
  // The edit switch is a first argument "/e" alone, as written ("/E" is a
  // path): a path that merely begins with "/e" (/etc/…, /export/…) is a path.
  const std::string& first = arguments.front();
  const bool edit = first == "/e";
  const std::size_t start = edit ? 1 : 0;
  std::string line;
  for (std::size_t i = start; i < arguments.size(); ++i) {
    if (i > start) line += ' ';
    line += arguments[i];
  }
  // Cleaned of "." and "..", so that one set file has one path (in the
  // recent sets, as the current set path).
  if (edit) return {StartRequest::Form::EditSet, CleanPath(line)};
  if (line.empty()) return {};
  return {StartRequest::Form::RunSet, CleanPath(line)};
}

}  // namespace zelvane
