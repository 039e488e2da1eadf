/*
 * Finds the candidate closest to a word by edit distance. NearestName first drops candidates by
 * length, then lets Distance count the edits and keeps the smallest count within the allowance.
 */
#include "tools/check/NearestName.h"

#include <algorithm>
#include <vector>

namespace quorvane::check {
namespace {

// Folds ASCII letters only, whatever the locale.
char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits (insert, delete, change, swap of neighbours) between the two texts,
// letter case ignored.
std::size_t Distance(std::string_view a, std::string_view b) {
  const std::size_t n = b.size();
  // Three rows of the distance table are enough: `previous` is the row above, and `before` the one
  // above that, which a swap needs.
  std::vector<std::size_t> before(n + 1), previous(n + 1), current(n + 1);
  for (std::size_t j = 0; j <= n; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= n; ++j) {
      const std::size_t change = Folded(a[i - 1]) == Folded(b[j - 1]) ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + change});
      // A swap of neighbours costs one edit: "#EDN" is 1 away from "#END", where two changes would
      // make 2.
      if (i > 1 && j > 1 && Folded(a[i - 1]) == Folded(b[j - 2]) && Folded(a[i - 2]) == Folded(b[j - 1])) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // The rows move up by one and the oldest becomes `current`, to be overwritten. The last
    // finished row is therefore in `previous`.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[n];
}

}  // namespace

std::optional<std::string_view> NearestName(std::string_view word, std::span<const std::string_view> candidates) {
  std::optional<std::string_view> nearest;
  std::size_t nearest_distance = 0;
  for (const std::string_view candidate : candidates) {
    if (word == candidate) return std::nullopt;
    // Lengths 8 and 10 allow 8 / 4 = 2 edits; a text under 8 letters allows 1.
    const std::size_t allowed = std::max<std::size_t>(1, std::min(word.size(), candidate.size()) / 4);
    // Lengths further apart than the allowance cannot be close enough.
    const std::size_t gap =
        word.size() > candidate.size() ? word.size() - candidate.size() : candidate.size() - word.size();
    if (gap > allowed) continue;
    const std::size_t distance = Distance(word, candidate);
    // On equal distances the earlier candidate stays.
    if (distance <= allowed && (!nearest || distance < nearest_distance)) {
      nearest = candidate;
      nearest_distance = distance;
    }
  }
  return nearest;
}

}  // namespace quorvane::check
