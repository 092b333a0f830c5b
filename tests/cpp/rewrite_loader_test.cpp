#include "lorvane/query/rewrite_loader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>  // getpid

#include <atomic>
#include <clocale>
#include <cstdlib>  // MB_CUR_MAX
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace lorvane::query {
namespace {

namespace fs = std::filesystem;

// "{match}->{rewrite}" for every rule, concatenated.
std::string dump(const std::vector<RewriteDefinition>& rules) {
  std::string out;
  for (const RewriteDefinition& rule : rules) {
    const char* op = rule.kind == RewriteKind::CANONICAL    ? "->"
                     : rule.kind == RewriteKind::EQUIVALENT ? "=>"
                     : rule.kind == RewriteKind::EXPANSION  ? "~>"
                                                            : "??";
    out += "{" + rule.match + "}" + op + "{" + rule.rewrite + "}";
  }
  return out;
}

template <typename Exception, typename Call>
void expect_error(Call&& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no exception; expected: " << message;
  } catch (const Exception& error) {
    EXPECT_EQ(error.what(), message);
  }
}

const RewriteLoader loader;

TEST(RewriteLoaderTest, ParsesStatements) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f ", ""},
      {"# only a comment; with a semicolon\n# another", ""},
      {";;  ;\n;# x\n;", ""},
      {"a -> b", "{a}->{b}"},
      {"a -> b;", "{a}->{b}"},
      {"tv => television", "{tv}=>{television}"},
      {"laptop ~> notebook computer", "{laptop}~>{notebook computer}"},
      // Several statements on one line, one statement over several lines.
      {"a -> b; c => d;e~>f", "{a}->{b}{c}=>{d}{e}~>{f}"},
      {"big\n  apple\n->\n new   york\n;", "{big\n  apple}->{new   york}"},
      // A comment runs to the end of its line and hides any ';' in it.
      {"a -> b # c => d; e ~> f\ng ~> h", "{a}->{b \ng ~> h}"},
      {"a -> b# x\nc", "{a}->{b\nc}"},
      {"a -> # not the rewrite\nb", "{a}->{b}"},
      // The leftmost operator takes effect; later ones belong to the rewrite.
      {"a => b -> c", "{a}=>{b -> c}"},
      {"a ~> b => c -> d", "{a}~>{b => c -> d}"},
      {"a->->b", "{a}->{->b}"},
      {"a-=>b", "{a-}=>{b}"},
      {"x - > y ~> z", "{x - > y}~>{z}"},
      // Carriage returns are white space; bytes from 0x80 up never are.
      {"\r\na -> b\r\n;\r\n", "{a}->{b}"},
      {"\xC2\xA0"
       "a -> b\xC2\xA0",
       "{\xC2\xA0"
       "a}->{b\xC2\xA0}"},
      {"\x85x -> y\xA0", "{\x85x}->{y\xA0}"},
      {"\xEF\xBB\xBF"
       "a -> b",
       "{\xEF\xBB\xBF"
       "a}->{b}"},
      // Only "include" alone or followed by white space or '"' is a keyword.
      {"includes -> inclusion", "{includes}->{inclusion}"},
      {"include_me => x", "{include_me}=>{x}"},
      {"Include -> x", "{Include}->{x}"},
      {"x -> include", "{x}->{include}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dump(loader.parse(c.text)), c.expected) << "text: " << c.text;
  }
}

// Trimming uses the six ASCII white-space bytes only. Under a single-byte
// locale the C library may call 0x85 or 0xA0 white space, and trimming them
// would cut UTF-8 characters (a-grave is C3 A0) in half.
TEST(RewriteLoaderTest, WhiteSpaceDoesNotDependOnTheLocale) {
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  bool found = false;
  for (const char* name : {"en_US.ISO-8859-1", "en_US.iso88591", "de_DE.ISO-8859-1"}) {
    if (std::setlocale(LC_CTYPE, name) != nullptr && MB_CUR_MAX == 1) {
      found = true;
      break;
    }
  }
  const std::string rules = dump(RewriteLoader().parse("\x0B voil\xC3\xA0 -> caf\xC2\x85\f\r\n"));
  std::setlocale(LC_CTYPE, saved.c_str());
  EXPECT_EQ(rules, "{voil\xC3\xA0}->{caf\xC2\x85}");
  if (!found) GTEST_SKIP() << "no single-byte locale available";
}

TEST(RewriteLoaderTest, RejectsMalformedStatements) {
  struct Case {
    std::string_view text;
    std::string message;
  };
  const Case cases[] = {
      {"a b", "invalid rewrite statement: a b"},
      {"x -> y;\n  first\n  second  ;z -> w", "invalid rewrite statement: first\n  second"},
      {"a -> b; broken # c -> d", "invalid rewrite statement: broken"},
      {"a - > b", "invalid rewrite statement: a - > b"},
      {"-> b", "rewrite statements require non-empty match and rewrite text"},
      {"a ->", "rewrite statements require non-empty match and rewrite text"},
      {"a -> # b", "rewrite statements require non-empty match and rewrite text"},
      {"=>", "rewrite statements require non-empty match and rewrite text"},
      {" \r~>\r ", "rewrite statements require non-empty match and rewrite text"},
      // The missing base directory is reported before anything else.
      {"include", "rewrite include statements are only supported when loading from a file"},
      {"include \"x", "rewrite include statements are only supported when loading from a file"},
      {"include\"x.rules\"",
       "rewrite include statements are only supported when loading from a file"},
      {"a -> b;\ninclude\tother.rules",
       "rewrite include statements are only supported when loading from a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    expect_error<std::invalid_argument>([&] { loader.parse(c.text); }, c.message);
  }
}

// A fresh directory under the system temporary directory, removed with all
// its content at the end of the test.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() / ("lorvane_rewrite_loader_" + std::to_string(::getpid()) +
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

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& relative) const { return path_ / relative; }

  // Writes `content` to the file at `relative`, creating its directories.
  fs::path write(const fs::path& relative, std::string_view content) const {
    const fs::path file = path_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return file;
  }

 private:
  fs::path path_;
};

// The file key: absolute and lexically normal.
std::string key(const fs::path& path) { return fs::absolute(path).lexically_normal().string(); }

// Restores the working directory at the end of the test.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& path) : previous_(fs::current_path()) {
    fs::current_path(path);
  }
  ~WorkingDirectory() { fs::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path previous_;
};

TEST(RewriteLoaderFileTest, PlacesIncludedRulesWhereTheIncludeStands) {
  const TempDir dir;
  dir.write("main.rules", "a -> b;\ninclude sub/one.rules;\nc => d");
  dir.write("sub/one.rules", "x ~> y; include \"../two words.rules\"\n");
  dir.write("two words.rules", "p -> q");
  EXPECT_EQ(dump(loader.load_file(dir / "main.rules")), "{a}->{b}{x}~>{y}{p}->{q}{c}=>{d}");
}

TEST(RewriteLoaderFileTest, ReadsPathForms) {
  const TempDir dir;
  dir.write("plain.rules", "p -> q");
  dir.write("my rules.txt", "m -> n");
  dir.write("quote\"d", "o -> p");
  dir.write("crlf.rules", "a -> b;\r\nc => d\r\n");
  dir.write("empty.rules", "");
  dir.write("sub/dir/deep.rules", "d -> e");
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"include plain.rules", "{p}->{q}"},
      {"include\"plain.rules\"", "{p}->{q}"},
      {"include   \"plain.rules\"  ; x -> y", "{p}->{q}{x}->{y}"},
      {"include my rules.txt", "{m}->{n}"},
      {"include \"my rules.txt\"", "{m}->{n}"},
      {"include quote\"d", "{o}->{p}"},
      {"include ./sub/../plain.rules", "{p}->{q}"},
      {"include sub/dir/deep.rules", "{d}->{e}"},
      {"include \"" + (dir / "plain.rules").string() + "\"", "{p}->{q}"},
      {"include crlf.rules", "{a}->{b}{c}=>{d}"},
      {"include empty.rules; include empty.rules", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dump(loader.load_file(dir.write("main.rules", c.text))), c.expected);
  }
}

TEST(RewriteLoaderFileTest, ResolvesRelativePathsAgainstWorkingDirectory) {
  const TempDir dir;
  dir.write("sub/main.rules", "include ../other.rules; a -> b");
  dir.write("other.rules", "o -> p");
  const WorkingDirectory cwd(dir.path());
  EXPECT_EQ(dump(loader.load_file("sub/main.rules")), "{o}->{p}{a}->{b}");
  expect_error<std::runtime_error>([] { loader.load_file("sub/./../nope/../missing.rules"); },
                                   "failed to open rewrite file: " + key(dir / "missing.rules"));
}

TEST(RewriteLoaderFileTest, LoadsAFileEachTimeItIsIncludedOutsideACycle) {
  const TempDir dir;
  dir.write("main.rules", "include common.rules; include b.rules; include common.rules");
  dir.write("b.rules", "b -> c; include common.rules");
  dir.write("common.rules", "x => y");
  EXPECT_EQ(dump(loader.load_file(dir / "main.rules")), "{x}=>{y}{b}->{c}{x}=>{y}{x}=>{y}");
}

TEST(RewriteLoaderFileTest, RefusesIncludeCycles) {
  const TempDir dir;
  dir.write("self.rules", "a -> b; include self.rules");
  expect_error<std::invalid_argument>(
      [&] { loader.load_file(dir / "self.rules"); },
      "cyclic rewrite include detected for file: " + key(dir / "self.rules"));

  dir.write("a.rules", "a -> b; include sub/b.rules");
  dir.write("sub/b.rules", "include \"c.rules\"");
  dir.write("sub/c.rules", "include ../sub/../a.rules");
  expect_error<std::invalid_argument>(
      [&] { loader.load_file(dir / "sub" / ".." / "a.rules"); },
      "cyclic rewrite include detected for file: " + key(dir / "a.rules"));
  // The cycle is reported for the file reached again, not for the start.
  expect_error<std::invalid_argument>(
      [&] { loader.load_file(dir / "sub/b.rules"); },
      "cyclic rewrite include detected for file: " + key(dir / "sub/b.rules"));
}

TEST(RewriteLoaderFileTest, ReportsFileErrorsWithTheirKey) {
  const TempDir dir;
  dir.write("main.rules", "a -> b; include sub/../missing.rules");
  fs::create_directories(dir / "sub");
  expect_error<std::runtime_error>([&] { loader.load_file(dir / "main.rules"); },
                                   "failed to open rewrite file: " + key(dir / "missing.rules"));
  expect_error<std::runtime_error>([&] { loader.load_file(dir / "absent.rules"); },
                                   "failed to open rewrite file: " + key(dir / "absent.rules"));

  // A directory is never read as an empty rule file.
  expect_error<std::runtime_error>([&] { loader.load_file(dir / "sub"); },
                                   "rewrite file is a directory: " + key(dir / "sub"));
  dir.write("dir.rules", "include sub");
  expect_error<std::runtime_error>([&] { loader.load_file(dir / "dir.rules"); },
                                   "rewrite file is a directory: " + key(dir / "sub"));
  dir.write("empty_path.rules", "include \"\"");
  expect_error<std::runtime_error>([&] { loader.load_file(dir / "empty_path.rules"); },
                                   "rewrite file is a directory: " + key(dir.path() / ""));

  EXPECT_THROW(loader.load_file(""), fs::filesystem_error);
}

TEST(RewriteLoaderFileTest, ReportsStatementErrorsUnchanged) {
  const TempDir dir;
  dir.write("bad.rules", "fine -> ok;\nbroken");
  struct Case {
    std::string_view text;
    std::string message;
  };
  const Case cases[] = {
      {"include", "rewrite include statement is missing a path"},
      {"include   # a comment\n", "rewrite include statement is missing a path"},
      {"include \"", "rewrite include path must end with a quote"},
      {"include \"abc", "rewrite include path must end with a quote"},
      {"include \"abc\" extra", "rewrite include path must end with a quote"},
      {"include \"a # b\"", "rewrite include path must end with a quote"},
      {"a -> b; include bad.rules", "invalid rewrite statement: broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path main = dir.write("main.rules", c.text);
    expect_error<std::invalid_argument>([&] { loader.load_file(main); }, c.message);
  }
}

TEST(RewriteLoaderFileTest, FollowsLongIncludeChains) {
  const TempDir dir;
  constexpr int kFiles = 1000;
  for (int i = 0; i < kFiles; ++i) {
    std::string text = "r" + std::to_string(i) + " -> s;";
    if (i + 1 < kFiles) text += "include f" + std::to_string(i + 1) + ".rules;";
    text += "t" + std::to_string(i) + " => u";
    dir.write("f" + std::to_string(i) + ".rules", text);
  }
  const std::vector<RewriteDefinition> rules = loader.load_file(dir / "f0.rules");
  ASSERT_EQ(rules.size(), 2u * kFiles);
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(rules[i].match, "r" + std::to_string(i));
    EXPECT_EQ(rules[2 * kFiles - 1 - i].match, "t" + std::to_string(i));
  }
}

}  // namespace
}  // namespace lorvane::query
