#pragma once

// Shared by the fuzz targets: a check that aborts with a message (so that an
// invariant violation is a crash libFuzzer records and minimises, also in
// builds with NDEBUG), and small independent references for UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)

namespace lorvane::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Length of the well-formed UTF-8 sequence starting at text[i] (1 to 4), or,
// when the bytes there are ill-formed, -k where k is the length of the
// maximal subpart (the longest prefix of a well-formed sequence; at least 1).
// Follows the table of well-formed byte sequences in the Unicode standard.
inline int utf8_sequence_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  int length;
  unsigned char low = 0x80;  // allowed range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlongs
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlongs
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;  // 0x80..0xC1 and 0xF5..0xFF never start a sequence
  }
  int valid = 1;
  for (int k = 1; k < length; ++k) {
    if (i + k >= text.size()) return -valid;
    const unsigned char next = byte(i + k);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (next < lo || next > hi) return -valid;
    ++valid;
  }
  return length;
}

inline bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const int n = utf8_sequence_at(text, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

inline bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The number of UTF-16 code units of `text` decoded with each maximal subpart
// of an ill-formed sequence replaced by one U+FFFD: the text the tokenizer
// indexes its offsets into.
inline std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const int n = utf8_sequence_at(text, i);
    if (n < 0) {
      units += 1;
      i += static_cast<std::size_t>(-n);
    } else {
      units += n == 4 ? 2 : 1;
      i += static_cast<std::size_t>(n);
    }
  }
  return units;
}

// Deterministic pieces of the fuzz input for use as further inputs: the input
// cut at each of the given separator bytes (empty pieces dropped), at most
// `limit` of them.
inline std::vector<std::string> split_input(std::string_view text, char separator,
                                            std::size_t limit) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  while (begin <= text.size() && pieces.size() < limit) {
    std::size_t end = text.find(separator, begin);
    if (end == std::string_view::npos) end = text.size();
    if (end > begin) pieces.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return pieces;
}

}  // namespace lorvane::fuzz
