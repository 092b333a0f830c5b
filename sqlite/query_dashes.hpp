#pragma once

#include <functional>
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
//   - with `stop_word`, a test of a word, one dash at the start of a word
//     that begins with a letter or digit is dropped when the word right
//     before it (a run of letters after white space, a quote or the text's
//     start, then white space only, starting at most 64 characters before
//     the dash) is one it accepts: `with -exec`, `and -print0` are option
//     names, as nobody excludes a word by writing it after a stop word;
//   - a dash before any other word (`-tv`, `cat -computer`) stays an
//     exclusion, and quoted text (from a `"` to the next one, or the end) is
//     kept as it is.
// Expects well-formed UTF-8 (ill-formed bytes are read as U+FFFD and kept).
std::string prepare_query_text(std::string_view text,
                               const std::function<bool(std::string_view)>& stop_word = {});

}  // namespace lorvane::sqlite
