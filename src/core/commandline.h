// The three ways the desktop program starts, read from its arguments joined by
// single spaces: nothing (the editor on the most recent set), "/e PATH" (the
// editor on that set file) or anything else (the path of a set file to run).
#pragma once

#include <string>
#include <vector>

namespace zelvane {

struct StartRequest {
  enum class Form { Editor, EditSet, RunSet };
  Form form = Form::Editor;
  std::string path;  // absolute (see GetLongPath); "" for Form::Editor
  bool operator==(const StartRequest&) const = default;
};

StartRequest ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace zelvane
