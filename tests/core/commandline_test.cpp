#include "core/commandline.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zelvane {
namespace {

using Form = StartRequest::Form;

TEST(CommandLineTest, RecognisesTheThreeForms) {
  const std::string cwd = std::filesystem::current_path().string();
  const struct {
    std::vector<std::string> args;
    StartRequest expected;
  } cases[] = {
      {{}, {Form::Editor, ""}},
      {{"/e", "/sets/Daily.zlv"}, {Form::EditSet, "/sets/Daily.zlv"}},
      {{"/e"}, {Form::EditSet, ""}},
      {{"/e", "Daily.zlv"}, {Form::EditSet, cwd + "/Daily.zlv"}},
      {{"/E", "x.zlv"}, {Form::RunSet, "/E x.zlv"}},
      // Only "/e" alone is the switch: paths that begin with "/e" are run.
      {{"/etc/zelvane/Quotidien.zlv"}, {Form::RunSet, "/etc/zelvane/Quotidien.zlv"}},
      {{"/export/Mes sets/Daily.zlv"}, {Form::RunSet, "/export/Mes sets/Daily.zlv"}},
      {{"/e /sets/Daily.zlv"}, {Form::RunSet, "/e /sets/Daily.zlv"}},
      {{"/ex/sets/Daily.zlv"}, {Form::RunSet, "/ex/sets/Daily.zlv"}},
      // Arguments are joined by single spaces: a path with spaces comes back whole.
      {{"/e", "/Mes", "sets/Daily.zlv"}, {Form::EditSet, "/Mes sets/Daily.zlv"}},
      {{"/sets/Daily.zlv"}, {Form::RunSet, "/sets/Daily.zlv"}},
      {{"/Mes", "sets/Daily.zlv"}, {Form::RunSet, "/Mes sets/Daily.zlv"}},
      {{"Daily.zlv"}, {Form::RunSet, cwd + "/Daily.zlv"}},
      // "." and ".." are resolved as text, so one set has one path.
      {{"/e", "./sets/../Daily.zlv"}, {Form::EditSet, cwd + "/Daily.zlv"}},
      {{"sets/./a/../Daily.zlv"}, {Form::RunSet, cwd + "/sets/Daily.zlv"}},
      {{"/sets//x/./../Daily.zlv"}, {Form::RunSet, "/sets/Daily.zlv"}},
      {{"/../../sets/Daily.zlv"}, {Form::RunSet, "/sets/Daily.zlv"}},
      // No quotes are removed, no other switch exists.
      {{"\"/sets/Daily.zlv\""}, {Form::RunSet, cwd + "/\"/sets/Daily.zlv\""}},
      {{"-e", "x"}, {Form::RunSet, cwd + "/-e x"}},
  };
  for (const auto& c : cases) {
    const StartRequest got = ParseCommandLine(c.args);
    EXPECT_EQ(got.form, c.expected.form) << ::testing::PrintToString(c.args);
    EXPECT_EQ(got.path, c.expected.path) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace zelvane
