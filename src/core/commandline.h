// The three ways the desktop program starts: nothing (the editor on the most
// recent set), a first argument "/e" (lower case) followed by a path (the
// editor on that set file), or anything else (the path of a set file to run).
// The arguments of a path are joined by single spaces.
#pragma once

#include <string>
#include <vector>

namespace zelvane {

struct StartRequest {
  enum class Form { Editor, EditSet, RunSet };
  Form form = Form::Editor;
  std::string path;  // absolute and clean (see CleanPath); "" for Form::Editor
  bool operator==(const StartRequest&) const = default;
};

StartRequest ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace zelvane
