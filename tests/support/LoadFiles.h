#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::testing {

// The smallest file that fills all three tables: original course OC1, its
// course C1 and the course's module "m".
inline constexpr char kOneCourse[] =
    "#NewOriginalCourse\nOriginalCourseID OC1\n#END\n"
    "#NewCourse\nCourseID C1\nParentCourseID OC1\nModuleName \"m\"\n#END\n";

// Text as a file saved as UTF-16 holds it: its byte-order mark, then the
// code units, little endian as Notepad saves "Unicode", or big endian.
inline std::string Utf16File(std::u16string_view text, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? high : low;
    bytes += big_endian ? low : high;
  }
  return bytes;
}

// A definition file of `count` pairs of blocks, from number `first` on: the
// original course OCnnnnn, then its course Cnnnnn with `modules` modules.
// Names are padded to `padding` bytes, so that the database grows quickly.
inline std::string CoursePairs(int first, int count, int modules = 2, std::size_t padding = 0) {
  std::string text;
  const std::string pad(padding, '.');
  for (int n = first; n < first + count; ++n) {
    char id[16];
    std::snprintf(id, sizeof id, "%05d", n);
    text += "#NewOriginalCourse\nOriginalCourseID OC" + std::string(id) + "\nOriginalCourseName \"Original " + id +
            pad + "\"\nNoOfBlankTopicsStates 3\n#END\n";
    text += "#NewCourse\nCourseID C" + std::string(id) + "\nParentCourseID OC" + id + "\nCourseName \"Course " + id +
            pad + "\"\nAudioMode AUTO\n";
    for (int m = 1; m <= modules; ++m) text += "ModuleName \"Module " + std::to_string(m) + "\"\n";
    text += "#END\n";
  }
  return text;
}

// Line numbers of the block markers, in file order.
inline std::vector<std::size_t> MarkerLines(std::string_view text) {
  std::vector<std::size_t> lines;
  std::size_t number = 0;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    ++number;
    const std::string_view line = text.substr(begin, end - begin);
    if (line == "#NewOriginalCourse" || line == "#NewCourse") lines.push_back(number);
    begin = end + 1;
  }
  return lines;
}

}  // namespace quorvane::testing
