#include "lorvane/detail/utf8_normalization.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/unorm2.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "analysis/ascii_text.hpp"
#include "analysis/english_ascii_token.hpp"
#include "analysis/segmentation/unicode_char_table.hpp"
#include "analysis/utf16_conversion.hpp"

namespace lorvane::detail {
namespace {

constexpr const char* kFoldingTransform = "NFKD; [:Nonspacing Mark:] Remove; Latin-ASCII; NFC";

const icu::Normalizer2& nfkc_instance() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer =
      icu::Normalizer2::getInstance(nullptr, "nfkc", UNORM2_COMPOSE, status);
  if (U_FAILURE(status) || normalizer == nullptr) {
    throw std::runtime_error("failed to load ICU NFKC normalizer");
  }
  return *normalizer;
}

icu::UnicodeString nfkc(const icu::UnicodeString& text) {
  const icu::Normalizer2& normalizer = nfkc_instance();
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString normalized = normalizer.normalize(text, status);
  if (U_FAILURE(status)) throw std::runtime_error("failed to normalize UTF-8 text with ICU");
  return normalized;
}

// One transliterator per thread: building it compiles the transform's rules,
// which takes far longer than folding a word (a fraction of a millisecond per
// call when it was built each time), and ICU does not promise that one
// instance may transliterate on several threads at once. A failed creation is
// not cached, so the next call tries again.
const icu::Transliterator& thread_folding_transliterator() {
  thread_local std::unique_ptr<icu::Transliterator> transliterator;
  if (!transliterator) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> created(icu::Transliterator::createInstance(
        icu::UnicodeString(kFoldingTransform, -1, US_INV), UTRANS_FORWARD, status));
    if (U_FAILURE(status) || created == nullptr) {
      throw std::runtime_error("failed to create ICU ASCII folding transliterator");
    }
    transliterator = std::move(created);
  }
  return *transliterator;
}

void strip_possessive(icu::UnicodeString& text) {
  const int32_t n = text.length();
  if (n < 2) return;
  const UChar32 last = text.char32At(n - 1);
  const UChar32 before = text.char32At(n - 2);
  if ((last == 0x53 || last == 0x73) && (before == 0x27 || before == 0x2019 || before == 0xFF07)) {
    text.truncate(n - 2);
  }
}

// The ASCII branch of normalize_english_token_utf8, in a function of its own
// so that the result is built in the caller's string rather than moved there.
std::string normalize_ascii_token(std::string_view text, bool possessive, bool lowercase) {
  std::string result(text);
  result.resize(normalize_english_ascii_token(result.data(), result.size(), result.size(),
                                              result.data(), possessive, lowercase));
  return result;
}

// Whether decoding `text` would replace nothing: no ill-formed sequence.
bool is_well_formed_utf8(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// The possessive rule of strip_possessive on UTF-8 bytes: the length of
// `text` once a final s or S after U+0027, U+2019 or U+FF07 is removed.
std::size_t strip_utf8_possessive_length(std::string_view text) noexcept {
  const std::size_t n = text.size();
  if (n < 2 || (text[n - 1] != 's' && text[n - 1] != 'S')) return n;
  if (text[n - 2] == '\'') return n - 2;
  if (n >= 4) {
    const std::string_view before = text.substr(n - 4, 3);
    if (before == "\xE2\x80\x99" || before == "\xEF\xBC\x87") return n - 4;
  }
  return n;
}

// normalize_english_token_icu for well-formed UTF-8, without the round trip
// through UTF-16: ICU's UTF-8 entry points for NFKC (after a quick check that
// skips text already in NFKC) and root-locale lower-casing, and the
// possessive rule on the bytes. Same data, same algorithms, same result.
std::string normalize_english_token_direct(std::string_view text, bool nfkc_flag, bool possessive,
                                           bool lowercase) {
  std::string normalized;
  std::string_view current = text;
  if (nfkc_flag) {
    const icu::Normalizer2& normalizer = nfkc_instance();
    const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    if (!normalizer.isNormalizedUTF8(piece, status) && U_SUCCESS(status)) {
      icu::StringByteSink<std::string> sink(&normalized, static_cast<int32_t>(text.size()));
      normalizer.normalizeUTF8(0, piece, sink, nullptr, status);
      current = normalized;
    }
    if (U_FAILURE(status)) throw std::runtime_error("failed to normalize UTF-8 text with ICU");
  }
  if (possessive) current = current.substr(0, strip_utf8_possessive_length(current));
  if (!lowercase) return std::string(current);
  std::string lowered;
  UErrorCode status = U_ZERO_ERROR;
  icu::StringByteSink<std::string> sink(&lowered, static_cast<int32_t>(current.size()));
  icu::CaseMap::utf8ToLower("", 0,
                            icu::StringPiece(current.data(), static_cast<int32_t>(current.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) return normalize_english_token_icu(text, nfkc_flag, possessive, lowercase);
  return lowered;
}

// For a character that decode_table_char does not take: the index after the
// well-formed character at s[i] when NFKC (with `nfkc`) and root-locale
// lower-casing (with `lowercase`) leave it as it is wherever it stands (NFKC
// quick check Yes and combining class 0; no lower-case mapping, and the one
// context-dependent mapping, final sigma, is of a character that has one),
// else 0.
std::size_t next_unchanged_character(const std::uint8_t* s, std::size_t i, std::size_t n, bool nfkc,
                                     bool lowercase) {
  auto after = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(s, after, static_cast<int32_t>(n), c);
  if (c < 0) return 0;
  if (nfkc && (u_getIntPropertyValue(c, UCHAR_NFKC_QUICK_CHECK) != UNORM_YES ||
               u_getCombiningClass(c) != 0)) {
    return 0;
  }
  if (lowercase && (u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED) || u_tolower(c) != c)) {
    return 0;
  }
  return static_cast<std::size_t>(after);
}

}  // namespace

std::string normalize_nfkc_utf8(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  return encode_utf8(nfkc(decode_utf8(text)));
}

std::string lowercase_utf8(std::string_view text) {
  if (is_ascii(text)) {
    std::string lowered(text);
    lowercase_ascii(lowered.data(), lowered.size(), lowered.size(), lowered.data());
    return lowered;
  }
  icu::UnicodeString decoded = decode_utf8(text);
  decoded.toLower(icu::Locale::getRoot());
  return encode_utf8(decoded);
}

std::string ascii_fold_utf8(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  icu::UnicodeString decoded = decode_utf8(text);
  thread_folding_transliterator().transliterate(decoded);
  return encode_utf8(decoded);
}

std::string strip_english_possessive_suffix(std::string_view text) {
  if (text.size() < 2) return std::string(text);
  if (is_ascii(text)) {
    return std::string(text.substr(0, strip_ascii_possessive_length(text.data(), text.size())));
  }
  icu::UnicodeString decoded = decode_utf8(text);
  strip_possessive(decoded);
  return encode_utf8(decoded);
}

bool normalize_english_token_simple(std::string_view text, bool nfkc_flag, bool possessive,
                                    bool lowercase, std::string& out) {
  const CharTable& table = char_table();
  const auto* const s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  // NFKC leaves such text as it is, so the possessive rule applies to the
  // bytes as they are, and lower-casing maps each character on its own.
  const std::size_t kept = possessive ? strip_utf8_possessive_length(text) : n;
  if (!lowercase) {
    for (std::size_t i = 0; i < n;) {
      char32_t c;
      std::size_t next = decode_bmp_char(s, i, n, c);
      if (next == 0) {
        next = next_unchanged_character(s, i, n, nfkc_flag, false);
      } else if (nfkc_flag && !table.is_nfkc_stable(c)) {
        next = 0;
      }
      if (next == 0) return false;
      i = next;
    }
    out.assign(text.data(), kept);
    return true;
  }
  // A lower-case mapping from the table takes at most 3 bytes for 2, and
  // is copied as 4.
  out.resize(kept + kept / 2 + 4);
  char* w = out.data();
  for (std::size_t i = 0; i < n;) {
    char32_t c;
    std::size_t next = decode_table_char(s, i, n, c);
    if (next != 0) {
      if (nfkc_flag && !table.is_nfkc_stable(c)) return false;
      const CharTable::Utf8Lower& lower = table.lower[c];
      if (lower.length == 0) return false;
      if (i < kept) {
        std::memcpy(w, &lower, 4);
        w += lower.length;
      }
      i = next;
      continue;
    }
    next = decode_bmp_char(s, i, n, c);
    if (next != 0) {
      if ((nfkc_flag && !table.is_nfkc_stable(c)) || !table.has_simple_lower(c)) return false;
    } else {
      // Above U+FFFF (or ill-formed): asked of ICU.
      next = next_unchanged_character(s, i, n, nfkc_flag, true);
      if (next == 0) return false;
    }
    if (i < kept) {  // its own lower case
      std::memcpy(w, s + i, next - i);
      w += next - i;
    }
    i = next;
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return true;
}

std::string normalize_english_token_utf8(std::string_view text, bool nfkc_flag, bool possessive,
                                         bool lowercase) {
  if (!nfkc_flag && !possessive && !lowercase) return std::string(text);
  if (is_ascii(text)) return normalize_ascii_token(text, possessive, lowercase);
  check_icu_input_size(text.size());  // what ICU cannot take is refused on every path
  if (std::string simple;
      normalize_english_token_simple(text, nfkc_flag, possessive, lowercase, simple)) {
    return simple;
  }
  // Ill-formed input is repaired on the way through UTF-16.
  if (is_well_formed_utf8(text)) {
    return normalize_english_token_direct(text, nfkc_flag, possessive, lowercase);
  }
  return normalize_english_token_icu(text, nfkc_flag, possessive, lowercase);
}

std::string normalize_english_token_icu(std::string_view text, bool nfkc_flag, bool possessive,
                                        bool lowercase) {
  icu::UnicodeString decoded = nfkc_flag ? nfkc(decode_utf8(text)) : decode_utf8(text);
  if (possessive) strip_possessive(decoded);
  if (lowercase) decoded.toLower(icu::Locale::getRoot());
  return encode_utf8(decoded);
}

}  // namespace lorvane::detail
