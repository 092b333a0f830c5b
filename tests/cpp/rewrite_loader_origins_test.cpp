// Loading rules with origins: the places of statements, the include records,
// and errors that say where they come from.

#include <gtest/gtest.h>
#include <sys/mman.h>  // mmap
#include <unistd.h>    // getpid

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lorvane/query/rewrite_load_error.hpp"
#include "lorvane/query/rewrite_loader.hpp"
#include "lorvane/query/rewrite_origin.hpp"
#include "query/text_position_counter.hpp"

namespace lorvane::query {
namespace {

namespace fs = std::filesystem;

const RewriteLoader loader;

// "line:column-end_line:end_column" of every origin, separated by spaces.
std::string places(const std::vector<RewriteOrigin>& origins) {
  std::string out;
  for (const RewriteOrigin& origin : origins) {
    if (!out.empty()) out += ' ';
    out += std::to_string(origin.line) + ":" + std::to_string(origin.column) + "-" +
           std::to_string(origin.end_line) + ":" + std::to_string(origin.end_column);
  }
  return out;
}

std::string with_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(RewriteLoaderOriginsTest, PlacesEveryStatement) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"a -> b", "1:1-1:7"},
      {"a -> b;", "1:1-1:7"},
      {"  a -> b ;  c => d;", "1:3-1:9 1:13-1:19"},
      {"\n\n\ta -> b;\n", "3:2-3:8"},
      // Statements over several lines end where their last character stands.
      {"big\n  apple\n->\n new   york\n;", "1:1-4:12"},
      {"tv ->\n  television;\nx ~> y", "1:1-2:13 3:1-3:7"},
      // Comments keep their lines: the statement after one is placed in the file.
      {"# a; b\na -> b # c => d;\n  # x\n c ~> d", "2:1-4:8"},
      {"a -> b; # x\n# y\n\n   c => d", "1:1-1:7 4:4-4:10"},
      // A missing ';' joins two lines into one statement.
      {"cat -> feline\ndog -> canine\n", "1:1-2:14"},
      // Columns count characters, not bytes: 'é' and '€' are one column each.
      {"caf\xC3\xA9 -> coffee; \xE2\x82\xAC => euro", "1:1-1:15 1:17-1:26"},
      // A byte-order mark is a character of the statement it starts.
      {"\xEF\xBB\xBF"
       "a -> b",
       "1:1-1:8"},
      {"a -> b;;;\n;\nc -> d;", "1:1-1:7 3:1-3:7"},
  };
  for (const Case& c : cases) {
    for (const std::string& text : {std::string(c.text), with_crlf(c.text)}) {
      SCOPED_TRACE(text);
      const LocatedRewrites located = loader.parse_with_origins(text);
      EXPECT_EQ(places(located.origins), c.expected);
      EXPECT_EQ(located.rewrites.size(), located.origins.size());
      ASSERT_EQ(located.files, std::vector<std::string>{""});
      for (const RewriteOrigin& origin : located.origins) EXPECT_EQ(origin.file, 0u);
    }
    // The rules are those of parse, whatever the line ends.
    const auto plain = loader.parse(c.text);
    const auto located = loader.parse_with_origins(c.text).rewrites;
    ASSERT_EQ(plain.size(), located.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
      EXPECT_EQ(plain[i].match, located[i].match);
      EXPECT_EQ(plain[i].rewrite, located[i].rewrite);
      EXPECT_EQ(plain[i].kind, located[i].kind);
    }
  }
}

// The position counter against a byte loop, on random texts of line
// feeds, carriage returns, ASCII (short words and runs longer than the
// counter's blocks) and two- and three-byte characters, every other text
// ASCII only, at random increasing positions (often inside a character or a
// word, and near the end, where words are cut), moving to one position at a
// time or over two, as for a statement, from the previous position or from
// further on.
TEST(RewriteLoaderOriginsTest, PositionCounterMatchesAByteLoop) {
  const std::string_view pieces[] = {
      "a",
      " ",
      "\n",
      "\r\n",
      ";",
      "abcdefghij",
      "\n\n",
      "a long run of ASCII text, longer than forty bytes",
      "\xC3\xA9",
      "\xE2\x82\xAC",
      "\xEF\xBB\xBF",
  };
  constexpr std::size_t kAsciiPieces = 8;
  std::uint64_t state = 42;
  const auto next = [&state](std::uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  for (int round = 0; round < 600; ++round) {
    const std::size_t choices = round % 2 == 0 ? kAsciiPieces : std::size(pieces);
    std::string text;
    const std::uint64_t count = next(40);
    for (std::uint64_t i = 0; i < count; ++i) text += pieces[next(choices)];
    detail::TextPositionCounter counter;
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t position = 0;
    // Moves the byte loop on by up to 4, 12 or 60 bytes; false at the end of
    // the text.
    const auto step = [&] {
      if (position == text.size()) return false;
      const std::size_t most = std::size_t{4} << (2 * next(3));
      const std::size_t target =
          position + 1 + next(std::min<std::size_t>(most, text.size() - position));
      for (; position < target && position < text.size(); ++position) {
        const auto byte = static_cast<unsigned char>(text[position]);
        if (byte == '\n') {
          ++line;
          column = 1;
        } else if ((byte & 0xC0) != 0x80) {
          ++column;
        }
      }
      return true;
    };
    while (step()) {
      SCOPED_TRACE("round " + std::to_string(round) + " at " + std::to_string(position));
      if (next(2) == 0) {
        counter.advance_to(text, position);
        ASSERT_EQ(counter.line(), line);
        ASSERT_EQ(counter.column(), column);
      } else {
        const std::size_t begin = position;
        const std::size_t begin_line = line;
        const std::size_t begin_column = column;
        if (next(4) != 0) step();  // otherwise an empty span
        const detail::TextPositionCounter::Span span = counter.advance_over(text, begin, position);
        ASSERT_EQ(span.line, begin_line);
        ASSERT_EQ(span.column, begin_column);
        ASSERT_EQ(span.end_line, line);
        ASSERT_EQ(span.end_column, column);
        ASSERT_EQ(counter.line(), line);
        ASSERT_EQ(counter.column(), column);
      }
    }
  }
}

// Errors of parse_with_origins: parse's type and message, placed.
TEST(RewriteLoaderOriginsTest, PlacesStatementErrors) {
  struct Case {
    std::string_view text;
    std::string message;
    std::size_t line;
    std::size_t column;
  };
  const Case cases[] = {
      {"a -> b;\n\n  broken line here;\nc -> d", "invalid rewrite statement: broken line here", 3,
       3},
      {"a -> b; -> c", "rewrite statements require non-empty match and rewrite text", 1, 9},
      {"a -> b;\r\n\r\ninclude \"x\"",
       "rewrite include statements are only supported when loading from a file", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      loader.parse_with_origins(c.text);
      ADD_FAILURE() << "no exception";
    } catch (const RewriteSyntaxError& error) {
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.location(), (RewriteLocation{"", c.line, c.column}));
      EXPECT_TRUE(error.include_chain().empty());
    }
    EXPECT_THROW(loader.parse(c.text), std::invalid_argument);
  }
}

// Origins hold 32-bit places, so a text is taken within a load's limit only.
// The text is an untouched anonymous mapping: refusing it reads none of it.
TEST(RewriteLoaderOriginsTest, RefusesTextOverTheLoadLimit) {
  const std::size_t size = RewriteLoader::max_text_bytes + 1;
  void* memory =
      ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  try {
    loader.parse_with_origins(std::string_view(static_cast<const char*>(memory), size));
    ADD_FAILURE() << "no exception";
  } catch (const std::length_error& error) {
    EXPECT_STREQ(error.what(), "too much rewrite text: one load reads at most 1073741824 bytes");
  }
  ::munmap(memory, size);
}

// A fresh directory, removed with its content at the end of the test.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() / ("lorvane_rewrite_origins_" + std::to_string(::getpid()) +
                                         "_" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes `content` to the file at `relative`; returns its key.
  std::string write(const fs::path& relative, std::string_view content) const {
    const fs::path file = path_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return key(relative);
  }

  std::string key(const fs::path& relative) const {
    return (path_ / relative).lexically_normal().string();
  }

 private:
  fs::path path_;
};

// "file:line:column" of each origin, the file given by its index.
std::vector<std::string> where(const LocatedRewrites& located) {
  std::vector<std::string> out;
  for (const RewriteOrigin& origin : located.origins) {
    out.push_back(fs::path(located.files.at(origin.file)).filename().string() + ":" +
                  std::to_string(origin.line) + ":" + std::to_string(origin.column));
  }
  return out;
}

TEST(RewriteLoaderOriginsTest, FollowsRulesAcrossNestedIncludes) {
  const TempDir dir;
  const std::string main = dir.write("main.rules",
                                     "a -> b;\n"
                                     "  include sub/one.rules;\n"
                                     "c => d; include \"sub/one.rules\"");
  const std::string one =
      dir.write("sub/one.rules", "# one\r\nx ~> y;\r\n\r\ninclude \"../two.rules\";\r\nz -> w");
  const std::string two = dir.write("two.rules", "p\n->\nq");

  const LocatedRewrites located = loader.load_file_with_origins(main);
  EXPECT_EQ(located.files, (std::vector<std::string>{main, one, two}));
  EXPECT_EQ(where(located),
            (std::vector<std::string>{"main.rules:1:1", "one.rules:2:1", "two.rules:1:1",
                                      "one.rules:5:1", "main.rules:3:1", "one.rules:2:1",
                                      "two.rules:1:1", "one.rules:5:1"}));
  EXPECT_EQ(located.origins[2], (RewriteOrigin{2, 1, 1, 3, 2}));
  const std::vector<RewriteIncludeOrigin> includes = {
      {{0, 2, 3, 2, 24}, 1},
      {{1, 4, 1, 4, 23}, 2},  // the first include of one.rules
      {{0, 3, 9, 3, 32}, 1},
      {{1, 4, 1, 4, 23}, 2},  // the second
  };
  EXPECT_EQ(located.includes, includes);

  const auto plain = loader.load_file(main);
  ASSERT_EQ(plain.size(), located.rewrites.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(plain[i].match, located.rewrites[i].match);
    EXPECT_EQ(plain[i].rewrite, located.rewrites[i].rewrite);
  }
}

// Runs a load that must fail with `Error`; checks its message against the
// plain load's and returns the error's place.
template <typename Error, typename Plain>
Error located_error(const std::string& path) {
  std::string plain_message;
  try {
    loader.load_file(path);
    ADD_FAILURE() << "the plain load did not fail";
  } catch (const Plain& error) {
    plain_message = error.what();
  }
  try {
    loader.load_file_with_origins(path);
  } catch (const Error& error) {
    EXPECT_EQ(error.what(), plain_message);
    return error;
  }
  ADD_FAILURE() << "the load with origins did not fail";
  return Error("", {}, {});
}

TEST(RewriteLoaderOriginsTest, PlacesAnErrorThreeIncludesDeep) {
  const TempDir dir;
  const std::string main = dir.write("main.rules", "a -> b;\ninclude \"one.rules\";\n");
  const std::string one = dir.write("one.rules", "\n\n   include \"deeper/two.rules\"");
  const std::string two = dir.write("deeper/two.rules", "c -> d; include \"three.rules\";");
  const std::string three = dir.write("deeper/three.rules",
                                      "e -> f;\r\n# comment; not a statement\r\n"
                                      "  broken line here;\r\ng => h\r\n");
  const auto error = located_error<RewriteSyntaxError, std::invalid_argument>(main);
  EXPECT_EQ(std::string(error.what()), "invalid rewrite statement: broken line here");
  EXPECT_EQ(error.location(), (RewriteLocation{three, 3, 3}));
  EXPECT_EQ(error.include_chain(),
            (std::vector<RewriteLocation>{{main, 2, 1}, {one, 3, 4}, {two, 1, 9}}));
  // Both error classes share the place through one base.
  const RewriteErrorLocation& as_base = error;
  EXPECT_EQ(as_base.location().line, 3u);
}

// An error's place and an include chain's entries are the starts of
// statements' origins, with the file named.
TEST(RewriteLoaderOriginsTest, StartLocationNamesTheOriginsFile) {
  const std::vector<std::string> files{"main.rules", "one.rules"};
  EXPECT_EQ(start_location(RewriteOrigin{1, 3, 4, 5, 6}, files),
            (RewriteLocation{"one.rules", 3, 4}));
  EXPECT_EQ(start_location(RewriteOrigin{0, 1, 1, 1, 2}, files),
            (RewriteLocation{"main.rules", 1, 1}));
  EXPECT_THROW(start_location(RewriteOrigin{2, 1, 1, 1, 2}, files), std::out_of_range);
}

TEST(RewriteLoaderOriginsTest, PlacesIncludeAndFileErrorsAtTheIncludeStatement) {
  const TempDir dir;
  const std::string main = dir.write("main.rules", "include \"a.rules\";\n");
  const std::string a = dir.write("a.rules", "x -> y;\n\n include \"b.rules\"");
  dir.write("b.rules", "# b\ninclude \"missing.rules\"");
  const std::string b = dir.key("b.rules");
  {
    const auto error = located_error<RewriteFileError, std::runtime_error>(main);
    EXPECT_EQ(std::string(error.what()),
              "failed to open rewrite file: " + dir.key("missing.rules"));
    EXPECT_EQ(error.location(), (RewriteLocation{b, 2, 1}));
    EXPECT_EQ(error.include_chain(), (std::vector<RewriteLocation>{{main, 1, 1}, {a, 3, 2}}));
  }
  // A cycle is placed at the include statement that closes it.
  dir.write("b.rules", "# b\n\n  include \"main.rules\";");
  {
    const auto error = located_error<RewriteSyntaxError, std::invalid_argument>(main);
    EXPECT_EQ(std::string(error.what()), "cyclic rewrite include detected for file: " + main);
    EXPECT_EQ(error.location(), (RewriteLocation{b, 3, 3}));
    EXPECT_EQ(error.include_chain(), (std::vector<RewriteLocation>{{main, 1, 1}, {a, 3, 2}}));
  }
  // Errors of the include statement itself.
  dir.write("b.rules", "\ninclude \"unterminated");
  {
    const auto error = located_error<RewriteSyntaxError, std::invalid_argument>(main);
    EXPECT_EQ(std::string(error.what()), "rewrite include path must end with a quote");
    EXPECT_EQ(error.location(), (RewriteLocation{b, 2, 1}));
  }
  // The file asked for is placed at line 0 of its own key.
  {
    const std::string missing = dir.key("nothing.rules");
    const auto error = located_error<RewriteFileError, std::runtime_error>(missing);
    EXPECT_EQ(error.location(), (RewriteLocation{missing, 0, 0}));
    EXPECT_TRUE(error.include_chain().empty());
  }
  // Errors of the file-system layer are not wrapped.
  EXPECT_THROW(loader.load_file_with_origins(""), fs::filesystem_error);
}

}  // namespace
}  // namespace lorvane::query
