#include "lorvane/detail/utf8_normalization.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include "lorvane/detail/ascii_text.hpp"
#include "lorvane/detail/english_ascii_token.hpp"
#include "lorvane/detail/utf16_conversion.hpp"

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

std::string normalize_english_token_utf8(std::string_view text, bool nfkc_flag, bool possessive,
                                         bool lowercase) {
  if (!nfkc_flag && !possessive && !lowercase) return std::string(text);
  if (is_ascii(text)) {
    std::string result(text);
    result.resize(normalize_english_ascii_token(result.data(), result.size(), result.size(),
                                                result.data(), possessive, lowercase));
    return result;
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
