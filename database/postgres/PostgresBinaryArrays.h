#pragma once

// PostgreSQL's binary form of a one-dimensional array without NULLs: its
// number of dimensions, a flag for NULLs, the element type, each dimension's
// length and lower bound, then each element as its length and bytes, with
// integers in network byte order. An empty array has no dimensions.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

// Element types (pg_type.oid).
inline constexpr std::uint32_t kInt4TypeId = 23;
inline constexpr std::uint32_t kTextTypeId = 25;

inline void AppendInt32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The header of an array of `count` elements of `element_type`; the
// elements follow, each with AppendArrayElement or as length and value.
inline void AppendArrayHeader(std::string& out, std::uint32_t count, std::uint32_t element_type) {
  AppendInt32(out, count == 0 ? 0 : 1);
  AppendInt32(out, 0);
  AppendInt32(out, element_type);
  if (count != 0) {
    AppendInt32(out, count);
    AppendInt32(out, 1);
  }
}

inline void AppendArrayElement(std::string& out, std::string_view bytes) {
  AppendInt32(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
}

}  // namespace quorvane
