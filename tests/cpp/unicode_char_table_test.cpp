// The character table's hand-written pieces held against ICU: the ASCII word
// break classes, and the UTF-8 decoders that the native segmenter and the
// token normaliser read text with.

#include "analysis/segmentation/unicode_char_table.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace lorvane {
namespace {

using detail::NativeWordClass;

// The class ICU's root word break rules give an ASCII character: its
// Word_Break property, with '@' added to ALetter by the rules; CR, LF and
// '"', which the native segmenter leaves to ICU, break like Other between
// ASCII characters.
NativeWordClass icu_ascii_class(UChar32 c) {
  if (c == '@') return NativeWordClass::kALetter;
  const NativeWordClass word_class = detail::word_break_property_class(static_cast<char32_t>(c));
  return word_class == NativeWordClass::kIcuOnly ? NativeWordClass::kOther : word_class;
}

TEST(UnicodeCharTableTest, AsciiWordClassesAreIcus) {
  const detail::CharTable& table = detail::char_table();
  for (UChar32 c = 0; c < 0x80; ++c) {
    EXPECT_EQ(detail::ascii_word_class(static_cast<char32_t>(c)), icu_ascii_class(c)) << c;
    EXPECT_EQ(table.word_class[c], icu_ascii_class(c)) << c;
  }
}

// The table built over runs of code points with the same properties is the
// one built code point by code point, entry for entry.
TEST(UnicodeCharTableTest, RunsGiveTheTableOfEveryCodePointLookedUp) {
  const std::unique_ptr<detail::CharTable> runs = detail::build_char_table();
  const std::unique_ptr<detail::CharTable> each = detail::build_char_table_per_code_point();
  for (std::size_t c = 0; c < detail::kWordClassEnd; ++c) {
    ASSERT_EQ(runs->word_class[c], each->word_class[c]) << std::hex << c;
    ASSERT_EQ(runs->is_nfkc_stable(static_cast<char32_t>(c)),
              each->is_nfkc_stable(static_cast<char32_t>(c)))
        << std::hex << c;
    ASSERT_EQ(runs->has_simple_lower(static_cast<char32_t>(c)),
              each->has_simple_lower(static_cast<char32_t>(c)))
        << std::hex << c;
  }
  for (std::size_t c = 0; c < detail::kCharTableEnd; ++c) {
    ASSERT_EQ(runs->lower[c].length, each->lower[c].length) << std::hex << c;
    ASSERT_EQ(std::string_view(runs->lower[c].bytes, runs->lower[c].length),
              std::string_view(each->lower[c].bytes, each->lower[c].length))
        << std::hex << c;
  }
  // The table in use is this one.
  const detail::CharTable& table = detail::char_table();
  for (std::size_t c = 0; c < detail::kWordClassEnd; ++c) {
    ASSERT_EQ(table.word_class[c], each->word_class[c]) << std::hex << c;
  }
}

// Every sequence of up to three bytes, each byte any value: decode_bmp_char
// takes exactly the well-formed characters below U+10000 other than
// surrogates, as ICU's decoder reads them, and decode_table_char those of
// them below kCharTableEnd.
TEST(UnicodeCharTableTest, DecodersAgreeWithIcuOnEveryShortSequence) {
  std::size_t taken = 0;
  for (std::uint32_t bits = 0; bits < (1u << 24); ++bits) {
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(bits >> 16),
                                   static_cast<std::uint8_t>(bits >> 8),
                                   static_cast<std::uint8_t>(bits)};
    if (bytes[0] < 0x80 && (bits & 0xFFFF) != 0) continue;  // ASCII: the first byte decides
    for (std::size_t n = 1; n <= 3; ++n) {
      int32_t icu_end = 0;
      UChar32 icu_c = 0;
      U8_NEXT(bytes, icu_end, static_cast<int32_t>(n), icu_c);
      const bool bmp = icu_c >= 0 && icu_c < 0x10000 && !U_IS_SURROGATE(icu_c);
      char32_t c = 0;
      const std::size_t end = detail::decode_bmp_char(bytes, 0, n, c);
      ASSERT_EQ(end != 0, bmp) << std::hex << bits << " n " << n;
      if (bmp) {
        ASSERT_EQ(end, static_cast<std::size_t>(icu_end)) << std::hex << bits;
        ASSERT_EQ(c, static_cast<char32_t>(icu_c)) << std::hex << bits;
        ++taken;
      }
      char32_t table_c = 0;
      const std::size_t table_end = detail::decode_table_char(bytes, 0, n, table_c);
      ASSERT_EQ(table_end != 0, bmp && icu_c < static_cast<UChar32>(detail::kCharTableEnd))
          << std::hex << bits << " n " << n;
      if (table_end != 0) ASSERT_EQ(table_c, c);
    }
  }
  EXPECT_GT(taken, std::size_t{0x10000});  // the loop reached the multi-byte characters
}

}  // namespace
}  // namespace lorvane
