#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lorvane/query/rewrite.hpp"

namespace lorvane::query {

// Where a statement of rule text stands. Lines and columns count from 1. A
// column counts characters: UTF-8 code points, every byte that is not a
// continuation byte (0x80 to 0xBF) starting one, so a tab or a carriage
// return is one column like a letter. Lines end at line feeds only, so a
// CRLF file and its LF copy give the same places.
//
// A load keeps one of these per rule, so its fields are 32 bits wide: a load
// reads at most RewriteLoader::max_text_bytes of text from at most
// RewriteLoader::max_files files, far below 2^32, and parse_with_origins
// takes a text within the same limit.
struct RewriteOrigin {
  std::uint32_t file = 0;        // index of the file's key in LocatedRewrites::files
  std::uint32_t line = 0;        // line of the statement's first character
  std::uint32_t column = 0;      // column of that character
  std::uint32_t end_line = 0;    // line of the statement's last character
  std::uint32_t end_column = 0;  // column just after that character

  friend bool operator==(const RewriteOrigin&, const RewriteOrigin&) = default;
};

// An include statement met while loading.
struct RewriteIncludeOrigin {
  RewriteOrigin origin;    // the include statement
  std::size_t target = 0;  // index of the included file's key in LocatedRewrites::files

  friend bool operator==(const RewriteIncludeOrigin&, const RewriteIncludeOrigin&) = default;
};

// Rules together with the places where they were written.
struct LocatedRewrites {
  std::vector<RewriteDefinition> rewrites;     // the rules, as the plain load returns them
  std::vector<RewriteOrigin> origins;          // origins[i] is where rewrites[i] stands
  std::vector<RewriteIncludeOrigin> includes;  // every include statement, in load order
  // The key of every file read, each once, in the order of first reading;
  // files[0] is the file asked for (an empty key for text given directly).
  std::vector<std::string> files;
};

// A place in a file, as carried by load errors: line and column as in
// RewriteOrigin; line 0 means the file as a whole.
struct RewriteLocation {
  std::string file;  // the file key
  std::size_t line = 0;
  std::size_t column = 0;

  friend bool operator==(const RewriteLocation&, const RewriteLocation&) = default;
};

// Where `origin` starts, with its file named: `files` is the
// LocatedRewrites::files of the load that gave the origin. Throws
// std::out_of_range when origin.file is not an index into `files`.
inline RewriteLocation start_location(const RewriteOrigin& origin,
                                      const std::vector<std::string>& files) {
  return RewriteLocation{files.at(origin.file), origin.line, origin.column};
}

}  // namespace lorvane::query
