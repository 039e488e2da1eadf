/*
 * Builds runs of one character, turning away negative counts before the unsigned cast.
 */
#include "definition/Text.h"

namespace quorvane {

std::string RepeatChar(char c, std::int32_t count) {
  if (count <= 0) return {};
  return std::string(static_cast<std::size_t>(count), c);
}

}  // namespace quorvane
