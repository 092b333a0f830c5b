#include "lorvane/query/rewrite_loader.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lorvane/query/rewrite_load_error.hpp"
#include "lorvane/query/rewrite_origin.hpp"
#include "query/text_position_counter.hpp"
#include "query/whitespace.hpp"

namespace lorvane::query {
namespace {

namespace fs = std::filesystem;

// Keys of the files whose loading has begun and not yet ended: the current
// include chain of one load_file call.
using ActiveFiles = std::unordered_set<std::string>;

constexpr std::string_view kIncludeKeyword = "include";

struct Operator {
  std::string_view text;
  RewriteKind kind;
};

constexpr std::array<Operator, 3> kOperators = {{
    {"->", RewriteKind::CANONICAL},
    {"=>", RewriteKind::EQUIVALENT},
    {"~>", RewriteKind::EXPANSION},
}};

bool is_space(char c) { return detail::is_space_byte(static_cast<unsigned char>(c)); }

// `view` without leading and trailing white-space bytes.
std::string_view trim_whitespace(std::string_view view) {
  std::size_t begin = 0;
  std::size_t end = view.size();
  while (begin < end && is_space(view[begin])) ++begin;
  while (end > begin && is_space(view[end - 1])) --end;
  return view.substr(begin, end - begin);
}

// Cuts every line of `text` at its first '#' and ends each line with a line
// feed, in place: lines keep their numbers, and a byte keeps its column within
// its line. An empty text stays empty.
void remove_comments(std::string& text) {
  const std::size_t size = text.size();
  std::size_t write = 0;
  std::size_t line_begin = 0;
  while (line_begin < size) {
    const std::string_view rest = std::string_view(text).substr(line_begin);
    const std::size_t line_length = std::min(rest.find('\n'), rest.size());
    const std::size_t kept = std::min(rest.substr(0, line_length).find('#'), line_length);
    if (write != line_begin) std::memmove(text.data() + write, text.data() + line_begin, kept);
    write += kept;
    line_begin += line_length + 1;
    if (line_begin > size) {
      // The last line has no line feed of its own.
      text.resize(write);
      text.push_back('\n');
      return;
    }
    text[write++] = '\n';
  }
  text.resize(write);
}

// The next trimmed, non-empty statement of the comment-free `text` at or after
// `offset`, which moves past it; nothing when the text is used up.
std::optional<std::string_view> next_statement(std::string_view text, std::size_t& offset) {
  while (offset <= text.size()) {
    const std::size_t end = std::min(text.find(';', offset), text.size());
    const std::string_view statement = trim_whitespace(text.substr(offset, end - offset));
    offset = end + 1;
    if (!statement.empty()) return statement;
  }
  return std::nullopt;
}

bool is_include_statement(std::string_view statement) {
  if (!statement.starts_with(kIncludeKeyword)) return false;
  if (statement.size() == kIncludeKeyword.size()) return true;
  const char next = statement[kIncludeKeyword.size()];
  return next == '"' || is_space(next);
}

// The path of a trimmed include statement, quotes removed.
std::string_view include_path(std::string_view statement) {
  const std::string_view rest = trim_whitespace(statement.substr(kIncludeKeyword.size()));
  if (rest.empty()) {
    throw std::invalid_argument("rewrite include statement is missing a path");
  }
  if (rest.front() != '"') return rest;
  if (rest.size() == 1 || rest.back() != '"') {
    throw std::invalid_argument("rewrite include path must end with a quote");
  }
  return rest.substr(1, rest.size() - 2);
}

RewriteDefinition parse_rewrite_statement(std::string_view statement) {
  const Operator* chosen = nullptr;
  std::size_t position = std::string_view::npos;
  for (const Operator& op : kOperators) {
    const std::size_t found = statement.find(op.text);
    if (found < position) {
      position = found;
      chosen = &op;
    }
  }
  if (chosen == nullptr) {
    throw std::invalid_argument("invalid rewrite statement: " + std::string(statement));
  }
  const std::string_view match = trim_whitespace(statement.substr(0, position));
  const std::string_view rewrite =
      trim_whitespace(statement.substr(position + chosen->text.size()));
  if (match.empty() || rewrite.empty()) {
    throw std::invalid_argument("rewrite statements require non-empty match and rewrite text");
  }
  return RewriteDefinition{std::string(match), std::string(rewrite), chosen->kind};
}

// A key as error messages print it. what() ends at the first NUL byte, so a
// NUL in a key is spelt "\0".
std::string printable_key(const std::string& key) {
  std::string printed;
  printed.reserve(key.size());
  for (const char c : key) {
    if (c == '\0') {
      printed += "\\0";
    } else {
      printed.push_back(c);
    }
  }
  return printed;
}

[[noreturn]] void throw_open_failure(const std::string& key) {
  throw std::runtime_error("failed to open rewrite file: " + printable_key(key));
}

[[noreturn]] void throw_too_much_text() {
  throw std::length_error("too much rewrite text: one load reads at most " +
                          std::to_string(RewriteLoader::max_text_bytes) + " bytes");
}

// A rule file whose rules are being read: the top of the include chain or one
// of the files it passes through.
struct OpenFile {
  std::string key;
  fs::path base;       // the directory include paths are resolved against
  std::string text;    // the file's content with comments removed
  std::size_t offset;  // where in `text` the next statement starts
  // Used by a load with origins only: the index of `key` in the result's
  // files, the line and column up to which `text` has been counted, and the
  // include statement that opened the file (in the file below it on the
  // stack; none for the file asked for).
  std::size_t file_index = 0;
  detail::TextPositionCounter counter = {};
  RewriteOrigin included_by = {};
};

// The place of `statement`, a view into `text`, counting on from where
// `counter` stands. Comments are cut within their lines, so every statement
// has the same line and column in the comment-free text as in the file.
LORVANE_DETAIL_COUNTER_INLINE RewriteOrigin locate(std::string_view text,
                                                   std::string_view statement,
                                                   std::size_t file_index,
                                                   detail::TextPositionCounter& counter) {
  const auto start = static_cast<std::size_t>(statement.data() - text.data());
  const detail::TextPositionCounter::Span span =
      counter.advance_over(text, start, start + statement.size());
  // Within a load's text limit every count fits the origin's 32-bit fields.
  static_assert(RewriteLoader::max_text_bytes < std::numeric_limits<std::uint32_t>::max());
  static_assert(RewriteLoader::max_files < std::numeric_limits<std::uint32_t>::max());
  return RewriteOrigin{
      static_cast<std::uint32_t>(file_index), static_cast<std::uint32_t>(span.line),
      static_cast<std::uint32_t>(span.column), static_cast<std::uint32_t>(span.end_line),
      static_cast<std::uint32_t>(span.end_column)};
}

// What a load with origins records besides the rules: the places of the
// statements, the include statements and the keys of the files read.
class OriginRecorder {
 public:
  explicit OriginRecorder(LocatedRewrites& result) : result_(result) {}

  LocatedRewrites& result() noexcept { return result_; }

  // The index of `key` in the result's files, added when new.
  std::size_t file_index(const std::string& key) {
    const auto [entry, added] = indices_.try_emplace(key, result_.files.size());
    if (added) result_.files.push_back(key);
    return entry->second;
  }

 private:
  LocatedRewrites& result_;
  std::unordered_map<std::string, std::size_t> indices_;
};

// Rethrows the exception in flight; an invalid-argument or runtime error of
// the loader's own is rethrown in its located form, at `location` and with
// `include_chain`. Errors of the file-system layer, and all others, pass
// unchanged.
[[noreturn]] void rethrow_located(RewriteLocation location,
                                  std::vector<RewriteLocation> include_chain) {
  try {
    throw;
  } catch (const RewriteErrorLocation&) {
    throw;
  } catch (const fs::filesystem_error&) {
    throw;
  } catch (const std::invalid_argument& error) {
    throw RewriteSyntaxError(error.what(), std::move(location), std::move(include_chain));
  } catch (const std::runtime_error& error) {
    throw RewriteFileError(error.what(), std::move(location), std::move(include_chain));
  }
}

// One load_file call. Included files are loaded on an explicit stack of open
// files, not by recursion, so the depth of an include chain costs heap memory
// only; the files are limited in number and total size.
class FileLoad {
 public:
  // With a recorder, the load also records where every statement stands and
  // throws its errors in their located form.
  explicit FileLoad(std::vector<RewriteDefinition>& output, OriginRecorder* recorder = nullptr)
      : output_(output),
        recorder_(recorder),
        origins_(recorder != nullptr ? &recorder->result().origins : nullptr) {}

  void run(const fs::path& path) {
    open(path, nullptr);
    if (recorder_ != nullptr) {
      run_located();
      return;
    }
    while (!stack_.empty()) {
      OpenFile& file = stack_.back();
      const std::optional<std::string_view> statement = next_statement(file.text, file.offset);
      if (!statement) {
        active_.erase(file.key);
        stack_.pop_back();
      } else if (is_include_statement(*statement)) {
        // Opening may grow the stack and move `file`: form the path first.
        open(file.base / include_path(*statement), nullptr);
      } else {
        output_.push_back(parse_rewrite_statement(*statement));
      }
    }
  }

 private:
  // run() in a load with origins, once the first file is open.
  void run_located() {
    while (!stack_.empty()) {
      OpenFile& file = stack_.back();
      const std::optional<std::string_view> statement = next_statement(file.text, file.offset);
      if (!statement) {
        active_.erase(file.key);
        stack_.pop_back();
        continue;
      }
      const RewriteOrigin origin = locate(file.text, *statement, file.file_index, file.counter);
      try {
        if (is_include_statement(*statement)) {
          open(file.base / include_path(*statement), &origin);
        } else {
          // A statement that fails fails the whole load: a rule left without
          // its origin is never returned.
          output_.push_back(parse_rewrite_statement(*statement));
          origins_->push_back(origin);
        }
      } catch (...) {
        rethrow_located(start_location(origin, recorder_->result().files), include_chain());
      }
    }
  }

  // The include statements that led to the file on top of the stack.
  std::vector<RewriteLocation> include_chain() const {
    std::vector<RewriteLocation> chain;
    for (std::size_t i = 1; i < stack_.size(); ++i) {
      chain.push_back(start_location(stack_[i].included_by, recorder_->result().files));
    }
    return chain;
  }

  // Starts loading the file at `path`: checks it against the include chain and
  // the limits, reads it and puts it on top of the stack. `origin` is the
  // include statement naming it, in a load with origins.
  void open(const fs::path& path, const RewriteOrigin* origin) {
    fs::path key_path = fs::absolute(path).lexically_normal();
    std::string key = key_path.string();
    std::size_t file_index = 0;
    if (recorder_ != nullptr) {
      file_index = recorder_->file_index(key);
      if (origin != nullptr) recorder_->result().includes.push_back({*origin, file_index});
    }
    if (active_.contains(key)) {
      throw std::invalid_argument("cyclic rewrite include detected for file: " + key);
    }
    if (files_ == RewriteLoader::max_files) {
      throw std::length_error("too many rewrite files: one load reads at most " +
                              std::to_string(RewriteLoader::max_files) + " files");
    }
    ++files_;
    std::string text = read(key);
    remove_comments(text);
    // The text stays in memory until the file's last statement: a buffer
    // grown for a device, or a file that was mostly comments, gives back what
    // it does not use.
    if (text.size() < text.capacity() / 2) text.shrink_to_fit();
    active_.insert(key);
    stack_.push_back(OpenFile{std::move(key),
                              key_path.parent_path(),
                              std::move(text),
                              0,
                              file_index,
                              {},
                              origin != nullptr ? *origin : RewriteOrigin{}});
  }

  // The whole content of the file named by `key`, byte for byte, within what
  // is left of the text limit; reading stops one byte past it.
  std::string read(const std::string& key) {
    // The system's open takes a C string, which would end at a NUL: such a
    // key names no file.
    if (key.find('\0') != std::string::npos) throw_open_failure(key);
    std::ifstream in(key);
    if (!in) throw_open_failure(key);
    // Opening a directory succeeds on some platforms; reading it must not pass
    // for an empty rule file.
    std::error_code ignored;
    const fs::file_status status = fs::status(key, ignored);
    if (fs::is_directory(status)) {
      throw std::runtime_error("rewrite file is a directory: " + key);
    }
    const std::size_t allowed = RewriteLoader::max_text_bytes - text_bytes_;
    // A regular file is read in one block of its size (plus one byte, to see
    // the end). Devices and pipes have no size: they are read in small
    // blocks into a buffer that doubles up to kPartBytes, then into further
    // parts of that size, joined at the end, so that the memory held stays
    // near the text read: one buffer grown to the limit is copied whole into
    // a larger one at its last growth, holding twice the limit for a device
    // that never ends.
    std::vector<std::string> parts(1);
    std::size_t total = 0;
    std::size_t block = 65536;
    if (fs::is_regular_file(status)) {
      const std::uintmax_t size = fs::file_size(key, ignored);
      if (!ignored) {
        if (size > allowed) throw_too_much_text();
        block = static_cast<std::size_t>(size) + 1;
        parts.back().reserve(block);
      }
    }
    while (true) {
      const std::size_t want = std::min(block, allowed + 1 - total);
      std::string* part = &parts.back();
      if (part->capacity() - part->size() < want) {
        if (!part->empty() && part->size() + want > kPartBytes) {
          part = &parts.emplace_back();
          part->reserve(std::min(std::max(kPartBytes, want), allowed + 1 - total));
        } else {
          const std::size_t needed = part->size() + want;
          part->reserve(
              std::min({std::max(2 * part->capacity(), needed), std::max(kPartBytes, needed),
                        allowed + 1 - total + part->size()}));
        }
      }
      const std::size_t used = part->size();
      part->resize(used + want);
      in.read(part->data() + used, static_cast<std::streamsize>(want));
      const auto got = static_cast<std::size_t>(in.gcount());
      part->resize(used + got);
      total += got;
      if (total > allowed) throw_too_much_text();
      if (got < want) break;
    }
    if (in.bad() || !in.eof()) throw std::runtime_error("failed to read rewrite file: " + key);
    text_bytes_ += total;
    if (parts.size() == 1) return std::move(parts.front());
    // One more byte for the line feed remove_comments may add. Each part is
    // freed once copied, so the join holds about one part more than the text.
    std::string content;
    content.reserve(total + 1);
    for (std::string& part : parts) {
      content.append(part);
      std::string().swap(part);
    }
    return content;
  }

  // The size of the parts of a text read from a device or a pipe: large
  // enough that allocators map each part on its own and give its memory back
  // when it is freed.
  static constexpr std::size_t kPartBytes = std::size_t{64} << 20;

  std::vector<RewriteDefinition>& output_;
  OriginRecorder* recorder_;
  std::vector<RewriteOrigin>* origins_;  // the recorder's origins, in a load with origins
  ActiveFiles active_;
  std::vector<OpenFile> stack_;
  std::size_t files_ = 0;
  std::size_t text_bytes_ = 0;
};

}  // namespace

std::vector<RewriteDefinition> RewriteLoader::parse(std::string_view text) const {
  std::vector<RewriteDefinition> output;
  if (text.empty()) return output;
  std::string cleaned;
  cleaned.reserve(text.size() + 1);
  cleaned.assign(text);
  remove_comments(cleaned);
  std::size_t offset = 0;
  while (const std::optional<std::string_view> statement = next_statement(cleaned, offset)) {
    if (is_include_statement(*statement)) {
      throw std::invalid_argument(
          "rewrite include statements are only supported when loading from a file");
    }
    output.push_back(parse_rewrite_statement(*statement));
  }
  return output;
}

std::vector<RewriteDefinition> RewriteLoader::load_file(const std::filesystem::path& path) const {
  std::vector<RewriteDefinition> output;
  FileLoad(output).run(path);
  return output;
}

LocatedRewrites RewriteLoader::parse_with_origins(std::string_view text) const {
  LocatedRewrites result;
  result.files.emplace_back();
  if (text.empty()) return result;
  if (text.size() > max_text_bytes) throw_too_much_text();
  std::string cleaned;
  cleaned.reserve(text.size() + 1);
  cleaned.assign(text);
  remove_comments(cleaned);
  detail::TextPositionCounter counter;
  std::size_t offset = 0;
  while (const std::optional<std::string_view> statement = next_statement(cleaned, offset)) {
    const RewriteOrigin origin = locate(cleaned, *statement, 0, counter);
    try {
      if (is_include_statement(*statement)) {
        throw std::invalid_argument(
            "rewrite include statements are only supported when loading from a file");
      }
      result.rewrites.push_back(parse_rewrite_statement(*statement));
    } catch (...) {
      rethrow_located(start_location(origin, result.files), {});
    }
    result.origins.push_back(origin);
  }
  return result;
}

LocatedRewrites RewriteLoader::load_file_with_origins(const std::filesystem::path& path) const {
  LocatedRewrites result;
  OriginRecorder recorder(result);
  try {
    FileLoad(result.rewrites, &recorder).run(path);
  } catch (const RewriteErrorLocation&) {
    throw;
  } catch (const fs::filesystem_error&) {
    throw;
  } catch (const std::runtime_error& error) {
    // Only the file asked for fails outside every statement.
    throw RewriteFileError(error.what(), RewriteLocation{result.files.at(0), 0, 0}, {});
  }
  return result;
}

}  // namespace lorvane::query
