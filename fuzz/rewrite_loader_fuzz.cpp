// Arbitrary bytes through the rule-language parser: either a list of rules
// that the language could have produced, or std::invalid_argument with one of
// the language's messages. Any other exception, or another message, aborts.
//
// The same bytes are then loaded as a small tree of rule files: the input is
// cut at each 0x01 byte into at most eight files f0.rules to f7.rules in a
// directory of their own, and f0.rules is loaded, so that includes between
// them (chains, fan-out up to the file limit, cycles, missing files and
// directories) are fuzzed together with the statements. A '/' in the input
// becomes '_', so that no include leaves the directory: the files of the
// system (devices, pipes) are no part of this target.

#include <unistd.h>  // getpid

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "fuzz_support.hpp"
#include "lorvane/query/rewrite_loader.hpp"

namespace {

namespace fz = lorvane::fuzz;
using lorvane::query::RewriteDefinition;
using lorvane::query::RewriteKind;
using lorvane::query::RewriteLoader;

constexpr std::string_view kNoOperatorPrefix = "invalid rewrite statement: ";

bool is_space_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool has_operator(std::string_view text) {
  return text.find("->") != std::string_view::npos || text.find("=>") != std::string_view::npos ||
         text.find("~>") != std::string_view::npos;
}

// Trimmed, non-empty, and a piece of one statement with comments removed.
void check_statement_text(std::string_view text) {
  FUZZ_CHECK(!text.empty());
  FUZZ_CHECK(!is_space_byte(text.front()) && !is_space_byte(text.back()));
  FUZZ_CHECK(text.find(';') == std::string_view::npos);
  FUZZ_CHECK(text.find('#') == std::string_view::npos);
}

void check_rules(std::string_view input, const std::vector<RewriteDefinition>& rules) {
  std::size_t separators = 0;
  for (char c : input) separators += c == ';';
  FUZZ_CHECK(rules.size() <= separators + 1);
  for (const RewriteDefinition& rule : rules) {
    check_statement_text(rule.match);
    check_statement_text(rule.rewrite);
    // The leftmost operator splits the statement.
    FUZZ_CHECK(!has_operator(rule.match));
    FUZZ_CHECK(rule.kind == RewriteKind::CANONICAL || rule.kind == RewriteKind::EQUIVALENT ||
               rule.kind == RewriteKind::EXPANSION);
    // Without comments nothing is cut out of a statement, so its texts are
    // byte ranges of the input.
    if (input.find('#') == std::string_view::npos) {
      FUZZ_CHECK(input.find(rule.match) != std::string_view::npos);
      FUZZ_CHECK(input.find(rule.rewrite) != std::string_view::npos);
    }
  }
}

void check_error_message(std::string_view input, std::string_view message) {
  if (message == "rewrite statements require non-empty match and rewrite text" ||
      message == "rewrite include statements are only supported when loading from a file") {
    return;
  }
  if (message.starts_with(kNoOperatorPrefix)) {
    // The statement without an operator, trimmed, as it stands in the input.
    const std::string_view statement = message.substr(kNoOperatorPrefix.size());
    FUZZ_CHECK(!has_operator(statement));
    // what() is a C string: a NUL byte in the statement cuts the message.
    if (input.find('\0') != std::string_view::npos) return;
    check_statement_text(statement);
    if (input.find('#') == std::string_view::npos) {
      FUZZ_CHECK(input.find(statement) != std::string_view::npos);
    }
    return;
  }
  std::fprintf(stderr, "unexpected invalid_argument message: %.*s\n",
               static_cast<int>(message.size()), message.data());
  std::abort();
}

namespace fs = std::filesystem;

constexpr std::size_t kMaxFiles = 8;

// The directory of the rule-file tree: made on first use, removed with all
// its files when the process exits.
class TreeDirectory {
 public:
  TreeDirectory()
      : path_(fs::temp_directory_path() / ("lorvane_loader_fuzz_" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~TreeDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TreeDirectory(const TreeDirectory&) = delete;
  TreeDirectory& operator=(const TreeDirectory&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const fs::path& tree_directory() {
  static const TreeDirectory directory;
  return directory.path();
}

fs::path tree_file(std::size_t index) {
  return tree_directory() / ("f" + std::to_string(index) + ".rules");
}

// Writes the files of `input` and removes those of earlier inputs; returns
// their texts.
std::vector<std::string> write_tree(std::string_view input) {
  std::string text(input);
  for (char& c : text) {
    if (c == '/') c = '_';
  }
  std::vector<std::string> files;
  std::size_t begin = 0;
  while (begin <= text.size() && files.size() < kMaxFiles) {
    std::size_t end = text.find('\x01', begin);
    if (end == std::string::npos) end = text.size();
    files.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  for (std::size_t i = 0; i < kMaxFiles; ++i) {
    std::error_code ignored;
    fs::remove(tree_file(i), ignored);
    if (i < files.size()) {
      std::ofstream out(tree_file(i), std::ios::binary);
      out.write(files[i].data(), static_cast<std::streamsize>(files[i].size()));
      FUZZ_CHECK(out.good());
    }
  }
  return files;
}

// A key formed inside the tree: "include .." is the only way out, to the
// directory above it.
bool is_key_in_tree(std::string_view key) {
  const std::string prefix = tree_directory().string() + "/";
  return key.starts_with(prefix) || key == (tree_directory().parent_path() / "").string();
}

// "<error type>: <what()>" for the errors a tree load may end with; any other
// exception aborts.
template <typename Call>
std::string load_outcome(Call&& call, std::vector<RewriteDefinition>& rules) {
  try {
    rules = call();
    return {};
  } catch (const std::length_error& error) {
    const std::string_view what = error.what();
    FUZZ_CHECK(what == "too many rewrite files: one load reads at most 100000 files" ||
               what == "too much rewrite text: one load reads at most 1073741824 bytes");
    return std::string("length_error: ") + error.what();
  } catch (const std::invalid_argument& error) {
    const std::string_view what = error.what();
    constexpr std::string_view kCycle = "cyclic rewrite include detected for file: ";
    if (what.starts_with(kCycle)) {
      FUZZ_CHECK(is_key_in_tree(what.substr(kCycle.size())));
    } else if (what != "rewrite include statement is missing a path" &&
               what != "rewrite include path must end with a quote" &&
               what != "rewrite statements require non-empty match and rewrite text") {
      FUZZ_CHECK(what.starts_with(kNoOperatorPrefix));
    }
    return std::string("invalid_argument: ") + error.what();
  } catch (const std::exception& error) {
    // Runtime errors only, named exactly: no file-system error escapes.
    FUZZ_CHECK(typeid(error) == typeid(std::runtime_error));
    const std::string_view what = error.what();
    bool known = false;
    for (const std::string_view prefix :
         {"failed to open rewrite file: ", "rewrite file is a directory: ",
          "failed to read rewrite file: "}) {
      if (what.starts_with(prefix)) {
        FUZZ_CHECK(is_key_in_tree(what.substr(prefix.size())));
        known = true;
      }
    }
    if (!known) {
      std::fprintf(stderr, "unexpected runtime error: %s\n", error.what());
      std::abort();
    }
    return std::string("runtime_error: ") + error.what();
  }
}

bool same_rules(const std::vector<RewriteDefinition>& a, const std::vector<RewriteDefinition>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].match != b[i].match || a[i].rewrite != b[i].rewrite || a[i].kind != b[i].kind) {
      return false;
    }
  }
  return true;
}

void check_tree_load(std::string_view input) {
  const std::vector<std::string> files = write_tree(input);
  const RewriteLoader loader;
  std::vector<RewriteDefinition> rules;
  const std::string outcome = load_outcome([&] { return loader.load_file(tree_file(0)); }, rules);
  // Loading is deterministic.
  std::vector<RewriteDefinition> again;
  FUZZ_CHECK(load_outcome([&] { return loader.load_file(tree_file(0)); }, again) == outcome);
  if (!outcome.empty()) return;
  FUZZ_CHECK(same_rules(rules, again));
  bool any_include = false;
  bool any_comment = false;
  for (const std::string& file : files) {
    any_include = any_include || file.find("include") != std::string::npos;
    any_comment = any_comment || file.find('#') != std::string::npos;
  }
  for (const RewriteDefinition& rule : rules) {
    check_statement_text(rule.match);
    check_statement_text(rule.rewrite);
    FUZZ_CHECK(!has_operator(rule.match));
    if (!any_comment) {
      bool found = false;
      for (const std::string& file : files) {
        found = found || (file.find(rule.match) != std::string::npos &&
                          file.find(rule.rewrite) != std::string::npos);
      }
      FUZZ_CHECK(found);
    }
  }
  // Without includes, loading the first file is parsing it.
  if (!any_include) FUZZ_CHECK(same_rules(rules, loader.parse(files[0])));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fz::as_text(data, size);
  check_tree_load(input);
  const RewriteLoader loader;
  std::vector<RewriteDefinition> rules;
  try {
    rules = loader.parse(input);
  } catch (const std::invalid_argument& error) {
    check_error_message(input, error.what());
    // Parsing is deterministic: the same input fails the same way.
    try {
      loader.parse(input);
      FUZZ_CHECK(!"second parse succeeded");
    } catch (const std::invalid_argument& again) {
      FUZZ_CHECK(std::string_view(again.what()) == error.what());
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "unexpected exception: %s\n", error.what());
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "unexpected non-standard exception\n");
    std::abort();
  }
  check_rules(input, rules);
  const std::vector<RewriteDefinition> again = loader.parse(input);
  FUZZ_CHECK(again.size() == rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    FUZZ_CHECK(again[i].match == rules[i].match && again[i].rewrite == rules[i].rewrite &&
               again[i].kind == rules[i].kind);
  }
  return 0;
}
