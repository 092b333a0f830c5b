#pragma once

// Internal: a cheap upper bound of the number of tokens the standard
// tokenizer gives for a text, so that a result list can be reserved once
// instead of growing by reallocation (which holds the old and the new list
// at once). Reachable for tests; the interface may change between releases.

#include <cstddef>
#include <string_view>

namespace lorvane::detail {

// At least the number of tokens of `text` under `max_token_length` (at least
// 1) for well-formed UTF-8: the number of maximal runs of ASCII word bytes,
// plus the number of bytes that start a multi-byte character, plus
// text.size() / max_token_length for the cuts of long words.
//
// Every token holds an ASCII word byte (a letter, digit, '_' or '@') or a
// non-ASCII character, and a run of ASCII word bytes is split between tokens
// only by length cuts. Bytes 0x40-0x7F count as word bytes, which errs on the
// high side for the few punctuation marks among them. Ill-formed UTF-8 may
// exceed the bound; a caller uses it only to reserve room, never for
// correctness.
std::size_t token_count_bound(std::string_view text, std::size_t max_token_length) noexcept;

}  // namespace lorvane::detail
