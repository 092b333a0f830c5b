// The UTF-8 normalisation helpers: their pure-ASCII fast paths against the
// ICU path on the same text, the combined token normalisation against the
// single helpers, and well-formed output for every input.
//
// The ASCII comparison uses the input with every byte's high bit cleared. A
// non-ASCII character next to the text forces the ICU path; U+00E9 is kept by
// NFKC and lower-casing, folds to "e", and composes with no ASCII character,
// so its own result can be cut off again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "lorvane/detail/utf8_normalization.hpp"

namespace {

namespace fz = lorvane::fuzz;
using namespace lorvane::detail;

constexpr std::string_view kEAcute = "\xC3\xA9";

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// `helper(text)` must equal `helper(text + é)` without `helper(é)` at the end.
template <typename Helper>
void check_suffix_path(const std::string& ascii, Helper helper) {
  const std::string plain = helper(ascii);
  const std::string tail = helper(std::string(kEAcute));
  const std::string forced = helper(ascii + std::string(kEAcute));
  FUZZ_CHECK(ends_with(forced, tail));
  FUZZ_CHECK(forced.substr(0, forced.size() - tail.size()) == plain);
}

// Likewise with é in front, for the helpers that look at the end of the text.
template <typename Helper>
void check_prefix_path(const std::string& ascii, Helper helper) {
  const std::string plain = helper(ascii);
  const std::string head = helper(std::string(kEAcute));
  const std::string forced = helper(std::string(kEAcute) + ascii);
  FUZZ_CHECK(forced.starts_with(head));
  FUZZ_CHECK(forced.substr(head.size()) == plain);
}

void check_ascii_paths(const std::string& ascii) {
  check_suffix_path(ascii, normalize_nfkc_utf8);
  check_prefix_path(ascii, normalize_nfkc_utf8);
  check_suffix_path(ascii, lowercase_utf8);
  check_prefix_path(ascii, lowercase_utf8);
  check_suffix_path(ascii, ascii_fold_utf8);
  check_prefix_path(ascii, ascii_fold_utf8);
  check_prefix_path(ascii, strip_english_possessive_suffix);
  for (int flags = 0; flags < 8; ++flags) {
    check_prefix_path(ascii, [flags](std::string_view text) {
      return normalize_english_token_utf8(text, flags & 1, flags & 2, flags & 4);
    });
  }
  // The ASCII paths themselves: NFKC and folding keep ASCII, lower-casing
  // maps exactly A-Z.
  FUZZ_CHECK(normalize_nfkc_utf8(ascii) == ascii);
  FUZZ_CHECK(ascii_fold_utf8(ascii) == ascii);
  const std::string lowered = lowercase_utf8(ascii);
  FUZZ_CHECK(lowered.size() == ascii.size());
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    const char c = ascii[i];
    FUZZ_CHECK(lowered[i] == (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c));
  }
}

void check_any_input(std::string_view text) {
  const bool ascii = fz::is_ascii(text);
  const bool valid = fz::is_valid_utf8(text);
  // ICU output is well-formed; ASCII stays ASCII.
  const std::string nfkc = normalize_nfkc_utf8(text);
  const std::string lowered = lowercase_utf8(text);
  const std::string folded = ascii_fold_utf8(text);
  const std::string stripped = strip_english_possessive_suffix(text);
  for (const std::string* out : {&nfkc, &lowered, &folded}) {
    FUZZ_CHECK(fz::is_valid_utf8(*out));
    if (ascii) FUZZ_CHECK(fz::is_ascii(*out));
  }
  // Inputs under two bytes are copied as they are.
  if (text.size() >= 2 || valid) FUZZ_CHECK(fz::is_valid_utf8(stripped));
  if (text.size() < 2) FUZZ_CHECK(stripped == text);

  for (int flags = 0; flags < 8; ++flags) {
    const bool nfkc_flag = flags & 1, possessive = flags & 2, lowercase = flags & 4;
    const std::string combined =
        normalize_english_token_utf8(text, nfkc_flag, possessive, lowercase);
    if (flags == 0) {
      FUZZ_CHECK(combined == text);
      continue;
    }
    FUZZ_CHECK(fz::is_valid_utf8(combined));
    // One decode and encode does what the single helpers do in turn (on
    // well-formed text: the single helpers copy short ill-formed input).
    if (valid) {
      std::string step(text);
      if (nfkc_flag) step = normalize_nfkc_utf8(step);
      if (possessive) step = strip_english_possessive_suffix(step);
      if (lowercase) step = lowercase_utf8(step);
      FUZZ_CHECK(combined == step);
    }
  }
  // NFKC is idempotent.
  FUZZ_CHECK(normalize_nfkc_utf8(nfkc) == nfkc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fz::as_text(data, size);
  std::string ascii(input);
  for (char& c : ascii) c = static_cast<char>(c & 0x7F);
  check_ascii_paths(ascii);
  check_any_input(input);
  return 0;
}
