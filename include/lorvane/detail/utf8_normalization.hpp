#pragma once

// Internal: the UTF-8 normalisation helpers used by the English analyzer and
// the folding filter. Reachable for tests and for callers that normalise
// words the way the analyzer does; the interface may change between releases.
//
// Every function but normalize_english_token_simple returns a new string. Pure-ASCII input never
// reaches ICU and gives exactly what the ICU path would give (the ASCII token rules are those of
// english_ascii_token.hpp). Non-ASCII input is decoded (each ill-formed sequence becomes U+FFFD),
// so it comes back well-formed. Input of 2^31 bytes or more, which ICU cannot take, is refused with
// std::length_error before ICU is called (check_icu_input_size). Thread-safe: the only shared
// object is ICU's own NFKC instance.

#include <string>
#include <string_view>

namespace lorvane::detail {

// Unicode Normalization Form KC. Throws std::runtime_error "failed to load ICU
// NFKC normalizer" or "failed to normalize UTF-8 text with ICU".
std::string normalize_nfkc_utf8(std::string_view text);

// Full root-locale lower-case mapping (the result may be longer).
std::string lowercase_utf8(std::string_view text);

// The ICU transform "NFKD; [:Nonspacing Mark:] Remove; Latin-ASCII; NFC".
// Throws std::runtime_error "failed to create ICU ASCII folding
// transliterator".
std::string ascii_fold_utf8(std::string_view text);

// Removes one final apostrophe + s (either case). Apostrophe is U+0027, or
// for non-ASCII text also U+2019 and U+FF07. Inputs under 2 bytes are copied.
std::string strip_english_possessive_suffix(std::string_view text);

// NFKC, then possessive removal, then lower-casing, each when its flag is set,
// with one decode and one encode for non-ASCII text. All flags false: a byte
// copy. ASCII text: normalize_english_ascii_token. Throws as
// normalize_nfkc_utf8.
std::string normalize_english_token_utf8(std::string_view text, bool nfkc, bool possessive,
                                         bool lowercase);

// normalize_english_token_utf8 into `out` (replacing its content, keeping its
// capacity) character by character, for well-formed text whose characters
// are all, with `nfkc`, left alone by NFKC, and with `lowercase`, lower-cased
// to one code point whatever surrounds them, as char_table() says
// (unicode_char_table.hpp) up to U+FFFF and ICU's properties above. Returns
// false, leaving `out` unspecified, for other text.
bool normalize_english_token_simple(std::string_view text, bool nfkc, bool possessive,
                                    bool lowercase, std::string& out);

// The ICU branch of normalize_english_token_utf8 for any text, ASCII
// included: decode, NFKC, possessive removal, lower-casing (each per its
// flag), encode. Reachable so that tests can hold the ASCII branch against
// it. Throws as normalize_nfkc_utf8.
std::string normalize_english_token_icu(std::string_view text, bool nfkc, bool possessive,
                                        bool lowercase);

}  // namespace lorvane::detail
