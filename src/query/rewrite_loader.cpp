#include "lorvane/query/rewrite_loader.hpp"

#include <array>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lorvane/query/detail/whitespace.hpp"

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

// Every line of `text` cut at its first '#', each followed by a line feed.
std::string remove_comments(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size() + 1);
  std::size_t line_begin = 0;
  while (line_begin < text.size()) {
    std::size_t line_end = text.find('\n', line_begin);
    if (line_end == std::string_view::npos) line_end = text.size();
    const std::string_view line = text.substr(line_begin, line_end - line_begin);
    cleaned.append(line.substr(0, line.find('#')));
    cleaned.push_back('\n');
    line_begin = line_end + 1;
  }
  return cleaned;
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

void load_rewrite_file(const fs::path& path, ActiveFiles& active,
                       std::vector<RewriteDefinition>& output);

// Appends the rules of `text` to `output`. `base` is the directory include
// paths are resolved against; without one, include statements are refused.
void parse_rewrite_text(std::string_view text, const fs::path* base, ActiveFiles& active,
                        std::vector<RewriteDefinition>& output) {
  if (text.empty()) return;
  const std::string cleaned = remove_comments(text);
  const std::string_view rest_of_text = cleaned;
  std::size_t piece_begin = 0;
  while (piece_begin <= rest_of_text.size()) {
    std::size_t piece_end = rest_of_text.find(';', piece_begin);
    if (piece_end == std::string_view::npos) piece_end = rest_of_text.size();
    const std::string_view statement =
        trim_whitespace(rest_of_text.substr(piece_begin, piece_end - piece_begin));
    piece_begin = piece_end + 1;
    if (statement.empty()) continue;

    if (is_include_statement(statement)) {
      if (base == nullptr) {
        throw std::invalid_argument(
            "rewrite include statements are only supported when loading from a file");
      }
      load_rewrite_file(*base / include_path(statement), active, output);
    } else {
      output.push_back(parse_rewrite_statement(statement));
    }
  }
}

// Removes a key from the active-file set when its load ends, however it ends.
class ActiveFileGuard {
 public:
  ActiveFileGuard(ActiveFiles& active, const std::string& key) : active_(active), key_(key) {
    active_.insert(key_);
  }
  ~ActiveFileGuard() { active_.erase(key_); }
  ActiveFileGuard(const ActiveFileGuard&) = delete;
  ActiveFileGuard& operator=(const ActiveFileGuard&) = delete;

 private:
  ActiveFiles& active_;
  const std::string& key_;
};

// The whole content of the file named by `key`, byte for byte.
std::string read_rewrite_file(const std::string& key) {
  std::ifstream in(key);
  if (!in) throw std::runtime_error("failed to open rewrite file: " + key);
  // Opening a directory succeeds on some platforms; reading it must not pass
  // for an empty rule file.
  std::error_code ignored;
  if (fs::is_directory(key, ignored)) {
    throw std::runtime_error("rewrite file is a directory: " + key);
  }
  std::string content;
  std::array<char, 65536> buffer;
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    content.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad() || !in.eof()) throw std::runtime_error("failed to read rewrite file: " + key);
  return content;
}

// Appends the rules of the file at `path` and of every file it includes.
void load_rewrite_file(const fs::path& path, ActiveFiles& active,
                       std::vector<RewriteDefinition>& output) {
  const fs::path key_path = fs::absolute(path).lexically_normal();
  const std::string key = key_path.string();
  if (active.contains(key)) {
    throw std::invalid_argument("cyclic rewrite include detected for file: " + key);
  }
  const ActiveFileGuard guard(active, key);
  const std::string content = read_rewrite_file(key);
  const fs::path base = key_path.parent_path();
  parse_rewrite_text(content, &base, active, output);
}

}  // namespace

std::vector<RewriteDefinition> RewriteLoader::parse(std::string_view text) const {
  std::vector<RewriteDefinition> output;
  ActiveFiles active;
  parse_rewrite_text(text, nullptr, active, output);
  return output;
}

std::vector<RewriteDefinition> RewriteLoader::load_file(const std::filesystem::path& path) const {
  std::vector<RewriteDefinition> output;
  ActiveFiles active;
  load_rewrite_file(path, active, output);
  return output;
}

}  // namespace lorvane::query
