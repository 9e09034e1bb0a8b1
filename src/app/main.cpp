// The desktop program's entry point: reads the command line and starts the
// window that its form asks for.
#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "core/commandline.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  QApplication::setApplicationName(QStringLiteral("Zelvane"));

  // Raw bytes, so that any file name reaches the program unchanged.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const zelvane::StartRequest request = zelvane::ParseCommandLine(arguments);

  // The editor and run windows are not part of this build yet.
  switch (request.form) {
    case zelvane::StartRequest::Form::Editor:
      std::fprintf(stderr, "zelvane : la fenêtre d'édition n'est pas encore disponible.\n");
      break;
    case zelvane::StartRequest::Form::EditSet:
      std::fprintf(stderr, "zelvane : la fenêtre d'édition n'est pas encore disponible (%s).\n", request.path.c_str());
      break;
    case zelvane::StartRequest::Form::RunSet:
      std::fprintf(stderr, "zelvane : la fenêtre d'exécution n'est pas encore disponible (%s).\n", request.path.c_str());
      break;
  }
  return 2;
}
