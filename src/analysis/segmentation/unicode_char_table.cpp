/*
 * Builds, from ICU's character properties, the table that answers per code point which word class
 * it has, whether NFKC leaves it alone and what its lower case is. One pass over the BMP fills
 * everything on the first call of char_table, and later calls only read the result. Whatever
 * cannot be settled for a code point on its own stays at the cautious value: kIcuOnly, a clear bit
 * or a lower-case length of 0.
 */
#include "analysis/segmentation/unicode_char_table.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <memory>

namespace lorvane::detail {
namespace {

bool in_dictionary_script(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(c, &status);
  // A failed lookup counts as a dictionary script, which sends the character to ICU.
  if (U_FAILURE(status)) return true;
  return script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA ||
         script == USCRIPT_HANGUL ||
         u_getIntPropertyValue(c, UCHAR_LINE_BREAK) == U_LB_COMPLEX_CONTEXT;
}

// NFKC leaves the code point alone wherever it stands.
bool is_nfkc_stable(UChar32 c) {
  return u_getIntPropertyValue(c, UCHAR_NFKC_QUICK_CHECK) == UNORM_YES &&
         u_getCombiningClass(c) == 0;
}

// Ideographs of the Han script outside every other word break class, which
// ICU hands to its Chinese/Japanese dictionary, and which NFKC leaves alone.
bool is_dictionary_han(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(c, &status) == USCRIPT_HAN && U_SUCCESS(status) &&
         u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC) &&
         u_getIntPropertyValue(c, UCHAR_WORD_BREAK) == U_WB_OTHER && is_nfkc_stable(c);
}

NativeWordClass word_class_of(UChar32 c) {
  if (c < 0x80) return ascii_word_class(static_cast<char32_t>(c));
  // Must come before the script test below, which is true for every Han character and would turn
  // these into kIcuOnly.
  if (is_dictionary_han(c)) return NativeWordClass::kHan;
  if (u_charType(c) == U_UNASSIGNED || in_dictionary_script(c) ||
      u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC)) {
    return NativeWordClass::kIcuOnly;
  }
  return word_break_property_class(static_cast<char32_t>(c));
}

// The full root-locale lower-case mapping of `c` after `before` and before
// `after` (each 0 for none), or -1 when it is not one code point.
UChar32 lower_in_context(UChar32 c, UChar before, UChar after) {
  UChar in[4];
  int32_t n = 0;
  if (before != 0) in[n++] = before;
  const int32_t at = n;
  in[n++] = static_cast<UChar>(c);
  if (after != 0) in[n++] = after;
  UChar out[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strToLower(out, 16, in, n, "", &status);
  // The neighbours passed in are 'A' or none and lower to one unit each, so a different length
  // means that `c` itself did not. U+0130 alone gives two units, "i" and U+0307, hence -1.
  if (U_FAILURE(status) || length != n) return -1;
  return out[at];
}

// Sets `lower` and returns true only if the mapping is the same in all four contexts tried.
// Capital sigma fails: alone it gives U+03C3, but after 'A' with nothing following it gives the
// final form U+03C2.
bool simple_lower_of(UChar32 c, UChar32& lower) {
  if (!u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED)) {
    lower = c;
    return true;
  }
  lower = lower_in_context(c, 0, 0);
  if (lower < 0 || lower != u_tolower(c) || U16_IS_SURROGATE(lower)) return false;
  // The same after and before cased letters, and between them.
  return lower_in_context(c, u'A', 0) == lower && lower_in_context(c, 0, u'A') == lower &&
         lower_in_context(c, u'A', u'A') == lower;
}

std::unique_ptr<CharTable> build_table() {
  // make_unique zeroes the table, so bits and lengths not set below read as "no".
  auto table = std::make_unique<CharTable>();
  for (UChar32 c = 0; c < 0x10000; ++c) {
    const auto index = static_cast<std::size_t>(c);
    const bool below = c < static_cast<UChar32>(kCharTableEnd);
    table->word_class[index] = NativeWordClass::kIcuOnly;
    if (U16_IS_SURROGATE(c)) continue;  // never decoded from well-formed UTF-8
    table->word_class[index] = word_class_of(c);
    // U+00C9 is 201, so it is bit 9 of word 3.
    const std::uint64_t bit = std::uint64_t{1} << (c & 63);
    if (is_nfkc_stable(c)) table->nfkc_stable[index >> 6] |= bit;
    UChar32 lower = 0;
    // From kCharTableEnd on there is no entry to hold a different mapping, so only characters that
    // map to themselves get the bit. U+FF21, whose lower case is U+FF41, stays unset.
    if (simple_lower_of(c, lower) && (below || lower == c)) {
      table->simple_lower[index >> 6] |= bit;
      if (below) {
        CharTable::Utf8Lower& entry = table->lower[index];
        int32_t length = 0;
        // `lower` came from a single UTF-16 unit that is no surrogate, so it takes at most the
        // three bytes an entry has.
        U8_APPEND_UNSAFE(entry.bytes, length, lower);
        entry.length = static_cast<std::uint8_t>(length);
      }
    }
  }
  return table;
}

}  // namespace

NativeWordClass word_break_property_class(char32_t c) {
  switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_WORD_BREAK)) {
    case U_WB_ALETTER:
      return NativeWordClass::kALetter;
    case U_WB_NUMERIC:
      return NativeWordClass::kNumeric;
    case U_WB_EXTENDNUMLET:
      return NativeWordClass::kExtendNumLet;
    case U_WB_MIDNUMLET:
    // Single_Quote differs from MidNumLet only beside Hebrew letters, and those are kIcuOnly, so
    // one class serves both.
    case U_WB_SINGLE_QUOTE:
      return NativeWordClass::kMidNumLetQ;
    case U_WB_MIDNUM:
      return NativeWordClass::kMidNum;
    case U_WB_MIDLETTER:
      // ICU's rules take the colons out of MidLetter.
      return c == ':' || c == 0xFE55 || c == 0xFF1A ? NativeWordClass::kOther
                                                    : NativeWordClass::kMidLetter;
    case U_WB_OTHER:
    case U_WB_NEWLINE:
    case U_WB_WSEGSPACE:
      return NativeWordClass::kOther;
    // Also catches any value a later ICU may add, leaving it to ICU.
    default:
      return NativeWordClass::kIcuOnly;
  }
}

const CharTable& char_table() {
  static const std::unique_ptr<CharTable> table = build_table();
  return *table;
}

}  // namespace lorvane::detail
