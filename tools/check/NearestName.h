#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace quorvane::check {

// The candidate that `word` most likely misspells: the same letters in
// another case, or one that a few typing slips turn into `word` (a letter
// missing, added, changed or two swapped; one slip per four letters of the
// shorter text, at least one). None when no candidate is that close; a word
// equal to a candidate is not a misspelling of it.
std::optional<std::string_view> NearestName(std::string_view word, std::span<const std::string_view> candidates);

}  // namespace quorvane::check
