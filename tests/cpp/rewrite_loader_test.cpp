#include "lorvane/query/rewrite_loader.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>  // mkfifo
#include <sys/wait.h>  // waitpid
#include <unistd.h>    // getpid, fork, pipe

#include <atomic>
#include <clocale>
#include <cstdlib>  // MB_CUR_MAX
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <vector>

namespace lorvane::query {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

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

// "<exception type>: <what()>" of the exception `call` throws, the type named
// exactly (a subclass is not taken for its base), or "no error".
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    const std::type_info& type = typeid(error);
    const char* name = type == typeid(std::length_error)       ? "length_error"
                       : type == typeid(std::invalid_argument) ? "invalid_argument"
                       : type == typeid(std::runtime_error)    ? "runtime_error"
                       : type == typeid(fs::filesystem_error)  ? "filesystem_error"
                                                               : type.name();
    return std::string(name) + ": " + error.what();
  }
  return "no error";
}

// Rule files an attacker or a careless user could hand over: each fails the
// load as a whole, with the limit or the file named, and none is read further
// than needed to tell.
TEST(RewriteLoaderHostileTest, RefusesHostileRuleFiles) {
  const TempDir dir;
  const std::string open_error = "runtime_error: failed to open rewrite file: ";
  const std::string too_many_files =
      "length_error: too many rewrite files: one load reads at most 100000 files";
  const std::string too_much_text =
      "length_error: too much rewrite text: one load reads at most 1073741824 bytes";
  struct Case {
    std::string name;
    std::function<fs::path()> set_up;  // writes the files, returns the one to load
    std::string error;
  };
  const Case cases[] = {
      // 31 files of 50 bytes would give 2^30 file loads.
      {"fan-out",
       [&] {
         for (int k = 0; k < 31; ++k) {
           const std::string next = "f" + std::to_string(k + 1) + ".rules";
           dir.write("fan/f" + std::to_string(k) + ".rules",
                     "x -> y; include " + next + "; include " + next);
         }
         dir.write("fan/f31.rules", "leaf -> rule");
         return dir / "fan/f0.rules";
       },
       too_many_files},
      // 1,089 loads of a 1 MB file: within the file limit, past the text
      // limit. The text is one comment, so it never builds up in memory.
      {"text over many files",
       [&] {
         dir.write("wide/leaf.rules", "#" + std::string(1000000, 'x') + "\na -> b");
         std::string leaves, mids;
         for (int i = 0; i < 33; ++i) {
           leaves += "include leaf.rules;";
           mids += "include mid.rules;";
         }
         dir.write("wide/mid.rules", leaves);
         return dir.write("wide/main.rules", mids);
       },
       too_much_text},
      // A sparse file one byte past the limit is refused before it is read.
      {"large regular file",
       [&] {
         const fs::path big = dir.write("big.rules", "");
         fs::resize_file(big, RewriteLoader::max_text_bytes + 1);
         return dir.write("includes_big.rules", "include big.rules");
       },
       too_much_text},
      // A device that never ends is read up to the limit only.
      {"endless device", [&] { return dir.write("zero.rules", "include /dev/zero"); },
       too_much_text},
      // A NUL byte never shortens the name that is opened.
      {"NUL in the path given",
       [&] {
         dir.write("secret.conf", "secret -> leaked");
         return dir / "secret.conf\0.rules"s;
       },
       open_error + key(dir / "secret.conf") + "\\0.rules"},
      {"NUL in an include",
       [&] { return dir.write("nul.rules", "include \"secret.conf\0.rules\""s); },
       open_error + key(dir / "secret.conf") + "\\0.rules"},
      {"symbolic link to a directory",
       [&] {
         fs::create_directories(dir / "real_dir");
         fs::create_directory_symlink(dir / "real_dir", dir / "linked.rules");
         return dir / "linked.rules";
       },
       "runtime_error: rewrite file is a directory: " + key(dir / "linked.rules")},
      {"symbolic link loop",
       [&] {
         fs::create_symlink("loop_b.rules", dir / "loop_a.rules");
         fs::create_symlink("loop_a.rules", dir / "loop_b.rules");
         return dir.write("loop.rules", "include loop_a.rules");
       },
       open_error + key(dir / "loop_a.rules")},
      // A link to its own directory makes every key new, so this is no cycle;
      // the system stops resolving after 40 links.
      {"chain through a link to its own directory",
       [&] {
         fs::create_directory_symlink(".", dir / "d");
         return dir.write("self_dir.rules", "a -> b; include d/self_dir.rules");
       },
       [&] {
         std::string d;
         for (int i = 0; i < 41; ++i) d += "d/";
         return open_error + key(dir / (d + "self_dir.rules"));
       }()},
      // Names and statements that are not UTF-8 are passed on byte for byte.
      {"name not UTF-8", [&] { return dir / "bad\xFFname.rules"; },
       open_error + key(dir / "bad\xFFname.rules")},
      {"statement not UTF-8", [&] { return dir.write("latin1.rules", "caf\xE9 without operator"); },
       "invalid_argument: invalid rewrite statement: caf\xE9 without operator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.set_up();
    EXPECT_EQ(error_of([&] { loader.load_file(path); }), c.error);
  }
}

// Writes f0.rules to f{count-1}.rules into `dir`, each file holding a rule
// and an include of the next one.
void write_include_chain(const TempDir& dir, int count) {
  for (int i = 0; i < count; ++i) {
    std::string text = "r" + std::to_string(i) + " -> s";
    if (i + 1 < count) text += "; include f" + std::to_string(i + 1) + ".rules";
    dir.write("f" + std::to_string(i) + ".rules", text);
  }
}

// Runs `call` on a new thread with a stack of `stack_bytes`.
void run_with_stack(std::size_t stack_bytes, const std::function<void()>& call) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
  pthread_t thread;
  const auto start = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, start, const_cast<std::function<void()>*>(&call)),
            0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// An include chain as long as the file limit allows loads in order, even on
// a thread with a 64 KiB stack; one file more is refused.
TEST(RewriteLoaderHostileTest, LoadsIncludeChainsUpToTheFileLimit) {
  const TempDir dir;
  const int files = static_cast<int>(RewriteLoader::max_files);
  write_include_chain(dir, files + 1);

  std::vector<RewriteDefinition> rules;
  run_with_stack(64 * 1024, [&] { rules = loader.load_file(dir / "f1.rules"); });
  ASSERT_EQ(rules.size(), RewriteLoader::max_files);
  for (int i = 0; i < files; ++i) {
    ASSERT_EQ(rules[i].match, "r" + std::to_string(i + 1));
  }
  EXPECT_EQ(error_of([&] { loader.load_file(dir / "f0.rules"); }),
            "length_error: too many rewrite files: one load reads at most 100000 files");
}

// Text read from a pipe comes whole, in order, however many blocks it takes:
// 70 MiB of comments with rules at the start, across the 64 MiB mark (where
// the reader starts a new block) and at the end.
TEST(RewriteLoaderFileTest, ReadsLongTextFromAPipeWhole) {
  const TempDir dir;
  const fs::path fifo = dir / "pipe.rules";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string comment = "#" + std::string(1022, 'c') + "\n";  // 1 KiB a line
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    out << "first -> one;\n";
    for (int kib = 0; kib < 70 * 1024; ++kib) {
      if (kib == 64 * 1024 - 1) {
        // 14 + 65,535 KiB + 1,007 bytes: the rule starts 3 bytes before 64 MiB.
        out << "#" << std::string(1005, 'c') << "\nmiddle -> two;";
      }
      out << comment;
    }
    out << "last -> three";
  });
  std::vector<RewriteDefinition> rules;
  try {
    rules = loader.load_file(fifo);
  } catch (...) {
    std::ifstream drain(fifo, std::ios::binary);  // lets the writer finish
    drain.ignore(std::numeric_limits<std::streamsize>::max());
    writer.join();
    throw;
  }
  writer.join();
  EXPECT_EQ(dump(rules), "{first}->{one}{middle}->{two}{last}->{three}");
}

// The value in kB of the line `name` of /proc/self/status, -1 if there is none.
long long status_kib(std::string_view name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::stoll(line.substr(name.size() + 1));
    }
  }
  return -1;
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Reading a device that never ends holds about the limit in memory, not
// twice it: the buffer must not be copied into one twice as large for the
// byte past the limit. Measured in a child process whose peak of resident
// memory is reset first; `report` is "<peak> <peak growth> <error>", sizes
// in bytes.
TEST(RewriteLoaderHostileTest, ReadsAnEndlessDeviceWithinTheLimitOfMemory) {
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(channel[0]);
    std::string report = "skip";
    // "5" resets the peak to the current size (Linux 4.0 and later).
    if (std::ofstream("/proc/self/clear_refs") << "5" << std::flush) {
      const long long before = status_kib("VmRSS");
      const std::string error = error_of([&] { loader.load_file("/dev/zero"); });
      const long long peak = status_kib("VmHWM");
      if (before >= 0 && peak >= 0) {
        report = std::to_string(peak * 1024) + " " + std::to_string((peak - before) * 1024) + " " +
                 error;
      }
    }
    const ssize_t written = ::write(channel[1], report.data(), report.size());
    ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  ::close(channel[1]);
  std::string report;
  char buffer[256];
  ssize_t got = 0;
  while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0) report.append(buffer, got);
  ::close(channel[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
  if (report == "skip") GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  std::istringstream fields(report);
  long long peak = 0;
  long long grown = 0;
  std::string error;
  fields >> peak >> grown >> std::ws;
  std::getline(fields, error);
  EXPECT_EQ(error, "length_error: too much rewrite text: one load reads at most 1073741824 bytes");
  const auto limit = static_cast<long long>(RewriteLoader::max_text_bytes);
  EXPECT_GT(peak, limit) << "it holds what it read";
  EXPECT_LT(grown, limit * 5 / 4);
}
#endif

}  // namespace
}  // namespace lorvane::query
