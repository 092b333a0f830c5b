#include "analysis/segmentation/unicode_char_table.hpp"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <vector>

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
  if (is_dictionary_han(c)) return NativeWordClass::kHan;
  // Other ideographs (U+3006, of the Common script, say) are words of their
  // own for ICU's rules, whatever their Word_Break class.
  if (u_charType(c) == U_UNASSIGNED || in_dictionary_script(c) ||
      u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC) ||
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

// The word class and the NFKC bit of `c`.
void fill_classes(CharTable& table, UChar32 c) {
  const auto index = static_cast<std::size_t>(c);
  table.word_class[index] = NativeWordClass::kIcuOnly;
  if (U16_IS_SURROGATE(c)) return;  // never decoded from well-formed UTF-8
  table.word_class[index] = word_class_of(c);
  if (is_nfkc_stable(c)) table.nfkc_stable[index >> 6] |= std::uint64_t{1} << (c & 63);
}

// The lower-case entries of `c`, whose Changes_When_Lowercased property is
// `changes`.
void fill_lower(CharTable& table, UChar32 c, bool changes) {
  if (U16_IS_SURROGATE(c)) return;
  const auto index = static_cast<std::size_t>(c);
  const bool below = c < static_cast<UChar32>(kCharTableEnd);
  UChar32 lower = c;
  if (changes && !simple_lower_of(c, lower)) return;
  if (!below && lower != c) return;
  table.simple_lower[index >> 6] |= std::uint64_t{1} << (c & 63);
  if (below) {
    CharTable::Utf8Lower& entry = table.lower[index];
    int32_t length = 0;
    U8_APPEND_UNSAFE(entry.bytes, length, lower);
    entry.length = static_cast<std::uint8_t>(length);
  }
}

// Adds to `bounds` the first code point of each range of `set` and the one
// after it.
void add_bounds(const icu::UnicodeSet& set, std::vector<UChar32>& bounds) {
  for (int32_t i = 0; i < set.getRangeCount(); ++i) {
    bounds.push_back(set.getRangeStart(i));
    bounds.push_back(set.getRangeEnd(i) + 1);
  }
}

// The sets whose bounds are those of the runs: the word class and the NFKC
// bit of a code point depend on nothing else than whether it is in each of
// them (and, for ASCII, the colons and the surrogates, on the code point
// itself), and whether its case changes decides whether its lower-case
// entries need a look-up of their own.
struct PropertyValue {
  UProperty property;
  int32_t value;
};
constexpr PropertyValue kPropertyValues[] = {
    {UCHAR_GENERAL_CATEGORY, U_UNASSIGNED}, {UCHAR_SCRIPT, USCRIPT_HAN},
    {UCHAR_SCRIPT, USCRIPT_HIRAGANA},       {UCHAR_SCRIPT, USCRIPT_KATAKANA},
    {UCHAR_SCRIPT, USCRIPT_HANGUL},         {UCHAR_LINE_BREAK, U_LB_COMPLEX_CONTEXT},
    {UCHAR_WORD_BREAK, U_WB_ALETTER},       {UCHAR_WORD_BREAK, U_WB_NUMERIC},
    {UCHAR_WORD_BREAK, U_WB_EXTENDNUMLET},  {UCHAR_WORD_BREAK, U_WB_MIDNUMLET},
    {UCHAR_WORD_BREAK, U_WB_SINGLE_QUOTE},  {UCHAR_WORD_BREAK, U_WB_MIDNUM},
    {UCHAR_WORD_BREAK, U_WB_MIDLETTER},     {UCHAR_WORD_BREAK, U_WB_OTHER},
    {UCHAR_WORD_BREAK, U_WB_NEWLINE},       {UCHAR_WORD_BREAK, U_WB_WSEGSPACE},
    {UCHAR_NFKC_QUICK_CHECK, UNORM_YES},    {UCHAR_CANONICAL_COMBINING_CLASS, 0},
};
constexpr UProperty kBinaryProperties[] = {UCHAR_IDEOGRAPHIC, UCHAR_EXTENDED_PICTOGRAPHIC,
                                           UCHAR_CHANGES_WHEN_LOWERCASED};

// The sorted bounds of the runs of build_char_table, from 0 to 0x10000;
// empty when ICU cannot build a set.
std::vector<UChar32> run_bounds() {
  std::vector<UChar32> bounds;
  for (const PropertyValue& entry : kPropertyValues) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set;
    set.applyIntPropertyValue(entry.property, entry.value, status);
    if (U_FAILURE(status)) return {};
    add_bounds(set, bounds);
  }
  for (const UProperty property : kBinaryProperties) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeSet* set =
        icu::UnicodeSet::fromUSet(u_getBinaryPropertySet(property, &status));
    if (U_FAILURE(status)) return {};
    add_bounds(*set, bounds);
  }
  // ASCII code points one by one, the colons outside ASCII, the surrogates
  // and the end of the lower-case entries.
  for (UChar32 c = 0; c <= 0x80; ++c) bounds.push_back(c);
  for (const UChar32 c : {0xFE55, 0xFE56, 0xFF1A, 0xFF1B, 0xD800, 0xE000}) bounds.push_back(c);
  bounds.push_back(static_cast<UChar32>(kCharTableEnd));
  bounds.push_back(0x10000);
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  bounds.erase(std::upper_bound(bounds.begin(), bounds.end(), 0x10000), bounds.end());
  return bounds;
}

}  // namespace

std::unique_ptr<CharTable> build_char_table_per_code_point() {
  auto table = std::make_unique<CharTable>();
  for (UChar32 c = 0; c < 0x10000; ++c) {
    fill_classes(*table, c);
    fill_lower(*table, c, u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED) != 0);
  }
  return table;
}

std::unique_ptr<CharTable> build_char_table() {
  // Runs of code points over which every property the entries depend on
  // stays the same, from ICU's property sets: the entries of a run are
  // those of its first code point, which alone is looked up (the lower-case
  // mapping of the code points whose case changes excepted). Most of the
  // Basic Multilingual Plane lies in a few long runs (ideographs, Hangul
  // syllables, private use), so this asks ICU far less often than one
  // look-up per code point would.
  const std::vector<UChar32> bounds = run_bounds();
  if (bounds.empty()) return build_char_table_per_code_point();
  auto table = std::make_unique<CharTable>();
  for (std::size_t run = 0; run + 1 < bounds.size(); ++run) {
    const UChar32 first = bounds[run];
    const UChar32 end = bounds[run + 1];
    fill_classes(*table, first);
    const bool changes = u_hasBinaryProperty(first, UCHAR_CHANGES_WHEN_LOWERCASED) != 0;
    fill_lower(*table, first, changes);
    const auto index = static_cast<std::size_t>(first);
    const bool stable = table->is_nfkc_stable(static_cast<char32_t>(first));
    for (UChar32 c = first + 1; c < end; ++c) {
      const auto at = static_cast<std::size_t>(c);
      table->word_class[at] = table->word_class[index];
      if (stable) table->nfkc_stable[at >> 6] |= std::uint64_t{1} << (c & 63);
      fill_lower(*table, c, changes);
    }
  }
  return table;
}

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
  static const std::unique_ptr<CharTable> table = build_char_table();
  return *table;
}

}  // namespace lorvane::detail
