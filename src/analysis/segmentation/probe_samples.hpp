#pragma once

// Internal: the texts the segmenters' probes (ascii_fast_path.hpp,
// mixed_word_segmenter.hpp) hold against ICU, built from the character
// properties of the ICU in use rather than from tables of this library; the
// segmenter tests build theirs the same way. Reachable for tests; the
// interface may change between releases.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::detail {

// Up to `per_class` characters (UTF-8) of every Word_Break class of the ICU
// in use, spread evenly from the class's first code point to its last (ASCII
// and surrogates left out), one list per class that has any.
std::vector<std::vector<std::string>> word_break_samples(int per_class);

// Appends every context to `text`, each '?' in it replaced by `sample`, and
// `separator` after each context.
void append_in_contexts(std::string& text, std::string_view sample,
                        std::span<const char* const> contexts, std::string_view separator);

}  // namespace lorvane::detail
