#include "core/commandline.h"

#include "core/paths.h"

namespace zelvane {

StartRequest ParseCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& argument : arguments) {
    if (&argument != &arguments.front()) line += ' ';
    line += argument;
  }
  if (line.empty()) return {};
  // "/e", one separating character, then the path; exact and case-sensitive.
  if (line.starts_with("/e")) return {StartRequest::Form::EditSet, GetLongPath(line.size() > 3 ? line.substr(3) : "")};
  return {StartRequest::Form::RunSet, GetLongPath(line)};
}

}  // namespace zelvane
