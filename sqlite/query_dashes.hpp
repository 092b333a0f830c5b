#pragma once

#include <string>
#include <string_view>

namespace lorvane::sqlite {

// The query text with the dashes that cannot be meant as exclusions taken out
// of the query parser's reach, as lorvane's search indexes read queries:
//   - a run of dashes (`-`, U+2010 to U+2015) standing alone between white
//     space or the text's ends becomes one space (`PEP 492 - Coroutines`);
//   - two dashes or more at the start of a word are dropped (`--plugin`
//     searches plugin), a `+` before them kept;
//   - one dash at the start of a short option is dropped: one letter or
//     digit (`-f`), a doubled letter (`-ff`, `-vv`) or a letter and a digit
//     (`-O2`), followed by white space, a quote or the end;
//   - a dash before any other word (`-tv`) stays an exclusion, and quoted
//     text (from a `"` to the next one, or the end) is kept as it is.
// Expects well-formed UTF-8 (ill-formed bytes are read as U+FFFD and kept).
std::string prepare_query_text(std::string_view text);

}  // namespace lorvane::sqlite
