#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "lorvane/query/rewrite.hpp"
#include "lorvane/query/rewrite_load_error.hpp"
#include "lorvane/query/rewrite_origin.hpp"

namespace lorvane::query {

// Reads rewrite rules written in the rule language:
//
//   # a comment runs from '#' to the end of the line
//   colour -> color;              # CANONICAL
//   tv => television;             # EQUIVALENT
//   laptop ~> notebook computer   # EXPANSION; the last ';' is optional
//   include "more rules.txt";     # only in files, relative to this file
//
// Statements are separated by ';' only and may span lines. The leftmost
// operator of a statement takes effect; match and rewrite texts are trimmed
// of white space (space, tab, LF, VT, FF, CR) and copied byte for byte,
// neither analysed nor validated. Every error fails the whole call: no partial
// list is ever returned.
//
// Stateless; calls are independent and may run concurrently. Relative paths
// are resolved against the current working directory at the time of the call.
class RewriteLoader {
 public:
  // Limits of one load_file call, over the file it is given and every file
  // it includes, directly or not: the number of files read (a file included
  // several times counts each time) and the bytes of rule text read from them.
  static constexpr std::size_t max_files = 100000;
  static constexpr std::size_t max_text_bytes = std::size_t{1} << 30;  // 1 GiB

  // The rules of `text`, in statement order.
  // Throws std::invalid_argument for a malformed statement:
  //   "invalid rewrite statement: <statement>" (no operator),
  //   "rewrite statements require non-empty match and rewrite text",
  //   "rewrite include statements are only supported when loading from a file"
  //   (for any include statement).
  std::vector<RewriteDefinition> parse(std::string_view text) const;

  // The rules of the file at `path` and of the files it includes, each
  // included file's rules placed where its include statement stands. A file
  // is named by its key: the path made absolute against the current working
  // directory and lexically normalised (symbolic links are not resolved).
  // Include paths are resolved against the directory of the including file's
  // key; an absolute include path is used as it stands. A file included along
  // two branches is loaded twice; a file reached again while it is still
  // being loaded is a cycle. Include chains of any depth within the limits
  // load: includes are followed without recursion. A key holding a NUL byte
  // names no file and fails to open (the message spells the NUL "\0").
  // Throws, besides the errors of parse:
  //   std::invalid_argument "rewrite include statement is missing a path",
  //   std::invalid_argument "rewrite include path must end with a quote",
  //   std::invalid_argument "cyclic rewrite include detected for file: <key>",
  //   std::runtime_error "failed to open rewrite file: <key>",
  //   std::runtime_error "rewrite file is a directory: <key>",
  //   std::runtime_error "failed to read rewrite file: <key>",
  //   std::length_error "too many rewrite files: one load reads at most 100000 files",
  //   std::length_error "too much rewrite text: one load reads at most 1073741824 bytes"
  //   (before reading a regular file that would pass the limit, or as soon as
  //   reading a device or pipe passes it),
  //   std::filesystem::filesystem_error when a key cannot be formed (empty path).
  std::vector<RewriteDefinition> load_file(const std::filesystem::path& path) const;

  // The rules of parse(text), each with the place of its statement; the
  // origins' file index is 0, naming the empty key in `files`. The errors of
  // parse are thrown as RewriteSyntaxError at the failing statement; a text
  // over max_text_bytes, the limit of a load, is refused with
  //   std::length_error "too much rewrite text: one load reads at most 1073741824 bytes".
  LocatedRewrites parse_with_origins(std::string_view text) const;

  // The rules of load_file(path), each with the file key and the place of
  // its statement, and every include statement with the file it names. The
  // same errors as load_file, with the same messages, thrown as
  // RewriteSyntaxError (the std::invalid_argument ones) or RewriteFileError
  // (the std::runtime_error ones) carrying the failing statement's place and
  // the include statements that led to it. A file that cannot be read is
  // placed at the include statement naming it; the file asked for at its own
  // key with line 0. The limit errors (std::length_error) and errors of the
  // file-system layer stay as they are.
  LocatedRewrites load_file_with_origins(const std::filesystem::path& path) const;
};

}  // namespace lorvane::query
