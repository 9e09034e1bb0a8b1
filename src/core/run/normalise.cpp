#include "core/run/normalise.h"

namespace zelvane {

std::string NormaliseMessage(std::string text) {
  for (std::size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', p + 2)) text.insert(p, 1, '\r');
  if (!text.empty()) text.pop_back();
  return text;
}

}  // namespace zelvane
