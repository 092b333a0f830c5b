// The entry point of the SQLite extension: registers the FTS5 tokenizer
// `lorvane` and the SQL functions lorvane_terms, lorvane_query and
// lorvane_check_tokenizer.
//
// No exception leaves this file: every callback SQLite makes catches them and
// turns them into result codes (and messages, where the API has room for
// one).

#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <unicode/utf8.h>

#include <cstdint>
#include <exception>
#include <lorvane/query/rewrite_loader.hpp>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer_arguments.hpp"
#include "lorvane_tokenizer.hpp"
#include "match_expression_builder.hpp"

namespace {

using lorvane::sqlite::AnalyzerArguments;
using lorvane::sqlite::LorvaneTokenizer;
using lorvane::sqlite::MatchExpressionBuilder;

bool is_utf8(std::string_view text) noexcept {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The FTS5 tokenizer

int tokenizer_create(void*, const char** arguments, int count, Fts5Tokenizer** out) {
  *out = nullptr;
  try {
    std::vector<std::string_view> names(arguments, arguments + count);
    auto tokenizer =
        std::make_unique<LorvaneTokenizer>(lorvane::sqlite::parse_analyzer_arguments(names));
    *out = reinterpret_cast<Fts5Tokenizer*>(tokenizer.release());
    return SQLITE_OK;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const std::exception& error) {
    // FTS5 reports every failure here as "error in tokenizer constructor";
    // the reason goes to SQLite's error log, and lorvane_check_tokenizer
    // returns it as an SQL error.
    sqlite3_log(SQLITE_ERROR, "lorvane tokenizer: %s", error.what());
    return SQLITE_ERROR;
  }
}

void tokenizer_delete(Fts5Tokenizer* tokenizer) {
  delete reinterpret_cast<LorvaneTokenizer*>(tokenizer);
}

struct TokenSink {
  void* context;
  int (*token)(void*, int, const char*, int, int, int);
};

int emit_token(void* sink, std::string_view term, std::size_t start, std::size_t end,
               bool colocated) {
  const auto* target = static_cast<TokenSink*>(sink);
  return target->token(target->context, colocated ? FTS5_TOKEN_COLOCATED : 0, term.data(),
                       static_cast<int>(term.size()), static_cast<int>(start),
                       static_cast<int>(end));
}

int tokenizer_tokenize(Fts5Tokenizer* handle, void* context, int flags, const char* text,
                       int length, int (*token)(void*, int, const char*, int, int, int)) {
  try {
    const auto* tokenizer = reinterpret_cast<const LorvaneTokenizer*>(handle);
    const std::string_view view(
        text == nullptr ? "" : text,
        text == nullptr || length < 0 ? 0 : static_cast<std::size_t>(length));
    const bool query = (flags & FTS5_TOKENIZE_QUERY) != 0;
    // Documents are read as the analyzer reads bytes (ill-formed sequences as
    // U+FFFD); a MATCH string must be well-formed.
    if (query && !is_utf8(view)) return SQLITE_ERROR;
    TokenSink sink{context, token};
    return tokenizer->tokenize(view, query, emit_token, &sink);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const std::length_error&) {
    return SQLITE_TOOBIG;
  } catch (const std::exception& error) {
    sqlite3_log(SQLITE_ERROR, "lorvane tokenizer: %s", error.what());
    return SQLITE_ERROR;
  }
}

fts5_api* fts5_api_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) {
    return nullptr;
  }
  sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(statement);
  sqlite3_finalize(statement);
  return api != nullptr && api->iVersion >= 2 ? api : nullptr;
}

// ---------------------------------------------------------------------------
// SQL functions

// The bytes of a text or blob argument; nullopt for NULL. The pointer is
// read before the size, so that the size is that of the form read: a text
// of a UTF-16 database is converted to UTF-8 by sqlite3_value_text, and
// sqlite3_value_bytes before it would give the size of its UTF-16.
std::optional<std::string_view> text_argument(sqlite3_value* value) {
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return std::nullopt;
  const auto* data = type == SQLITE_TEXT ? reinterpret_cast<const char*>(sqlite3_value_text(value))
                                         : static_cast<const char*>(sqlite3_value_blob(value));
  const int size = sqlite3_value_bytes(value);
  if (data == nullptr && size > 0) throw std::bad_alloc();  // the conversion failed
  return std::string_view(data == nullptr ? "" : data, static_cast<std::size_t>(size));
}

// Everything a function builds from its constant arguments, kept as SQLite
// auxiliary data on the last of them while they stay the same.
template <typename T>
struct Cached {
  std::string key;
  std::unique_ptr<T> value;
};

template <typename T>
void delete_cached(void* cached) {
  delete static_cast<Cached<T>*>(cached);
}

// The object built by make() for `key`: the one kept on argument `slot` when
// it was built for the same key, else a new one, kept there when SQLite can
// keep it and in `fallback` otherwise (it may drop auxiliary data at once).
template <typename T, typename Make>
const T* cached_object(sqlite3_context* context, int slot, const std::string& key, Make&& make,
                       std::unique_ptr<T>& fallback) {
  auto* cached = static_cast<Cached<T>*>(sqlite3_get_auxdata(context, slot));
  if (cached != nullptr && cached->key == key) return cached->value.get();
  auto fresh = std::make_unique<Cached<T>>(Cached<T>{key, make()});
  sqlite3_set_auxdata(context, slot, fresh.release(), delete_cached<T>);
  cached = static_cast<Cached<T>*>(sqlite3_get_auxdata(context, slot));
  if (cached != nullptr && cached->key == key) return cached->value.get();
  fallback = make();
  return fallback.get();
}

// The key of arguments [first, count) and the arguments themselves as option
// names; throws std::invalid_argument for a NULL option.
std::string arguments_key(int count, sqlite3_value** values, int first,
                          std::vector<std::string_view>& names) {
  std::string key;
  for (int i = first; i < count; ++i) {
    const auto name = text_argument(values[i]);
    if (!name) throw std::invalid_argument("lorvane options must not be NULL");
    names.push_back(*name);
    key += *name;
    key += '\0';
  }
  return key;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

void report(sqlite3_context* context, const char* function, const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    sqlite3_result_error_nomem(context);
    return;
  }
  const std::string message = std::string(function) + ": " + error.what();
  sqlite3_result_error(context, message.c_str(), static_cast<int>(message.size()));
}

// lorvane_terms(text [, option ...]): the analysed terms of text as a JSON
// array of strings; NULL for NULL text. Options are those of the tokenizer
// but a rule file.
void lorvane_terms(sqlite3_context* context, int count, sqlite3_value** values) {
  try {
    if (count < 1) throw std::invalid_argument("expects the text and analyzer options");
    const auto text = text_argument(values[0]);
    if (!text) return sqlite3_result_null(context);
    if (!is_utf8(*text)) throw std::invalid_argument("the text is not valid UTF-8");
    const lorvane::EnglishAnalyzer* analyzer = nullptr;
    static const lorvane::EnglishAnalyzer default_analyzer;
    std::unique_ptr<lorvane::EnglishAnalyzer> fallback;
    if (count == 1) {
      analyzer = &default_analyzer;
    } else {
      std::vector<std::string_view> names;
      const std::string key = arguments_key(count, values, 1, names);
      const auto make = [&] {
        const AnalyzerArguments arguments = lorvane::sqlite::parse_analyzer_arguments(names);
        // An innocuous function, usable from schemas and views: it reads no
        // files.
        if (!arguments.rules_path.empty()) {
          throw std::invalid_argument("takes analyzer options only, no rule file");
        }
        return std::make_unique<lorvane::EnglishAnalyzer>(arguments.options);
      };
      analyzer = cached_object(context, count - 1, key, make, fallback);
    }
    std::string json = "[";
    analyzer->analyze_terms_each(*text, [&](std::string_view term) {
      if (json.size() > 1) json += ',';
      append_json_string(json, term);
    });
    json += ']';
    sqlite3_result_text(context, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
  } catch (const std::exception& error) {
    report(context, "lorvane_terms", error);
  }
}

// lorvane_query(text [, rule_file [, option ...]]): the FTS5 MATCH expression
// of a user query (see MatchExpressionBuilder), or NULL when it has no
// positive clause. A NULL or empty rule file means no rules.
void lorvane_query(sqlite3_context* context, int count, sqlite3_value** values) {
  try {
    if (count < 1) throw std::invalid_argument("expects the query text");
    const auto text = text_argument(values[0]);
    if (!text) return sqlite3_result_null(context);
    if (!is_utf8(*text)) throw std::invalid_argument("the query is not valid UTF-8");
    std::vector<std::string_view> names;
    std::string key;
    std::string rules_path;
    if (count >= 2) {
      if (const auto path = text_argument(values[1])) rules_path = std::string(*path);
      if (rules_path.find('\0') != std::string::npos) {
        throw std::invalid_argument("the rule file name holds a NUL byte");
      }
      key = rules_path + '\0' + arguments_key(count, values, 2, names);
    }
    const auto build = [&] {
      AnalyzerArguments arguments = lorvane::sqlite::parse_analyzer_arguments(names);
      std::vector<lorvane::query::RewriteDefinition> rules;
      if (!rules_path.empty()) rules = lorvane::query::RewriteLoader().load_file(rules_path);
      return std::make_unique<MatchExpressionBuilder>(arguments.options, std::move(rules));
    };
    std::unique_ptr<MatchExpressionBuilder> fallback;
    const MatchExpressionBuilder* builder = nullptr;
    if (count >= 2) {
      builder = cached_object(context, count - 1, key, build, fallback);
    } else {
      static const MatchExpressionBuilder default_builder(lorvane::EnglishAnalyzerOptions{}, {});
      builder = &default_builder;
    }
    const std::optional<std::string> expression = builder->build(*text);
    if (!expression) return sqlite3_result_null(context);
    sqlite3_result_text(context, expression->data(), static_cast<int>(expression->size()),
                        SQLITE_TRANSIENT);
  } catch (const std::exception& error) {
    report(context, "lorvane_query", error);
  }
}

// lorvane_check_tokenizer([option ...]): 1 when the tokenizer `lorvane` can
// be made with these arguments (the words after `lorvane` in
// tokenize='...', one per argument: 'no_stemming', 'rules', '/path/rules.txt');
// otherwise an SQL error with the reason, which FTS5 only reports as "error
// in tokenizer constructor". Reads the rule file as the tokenizer does.
void lorvane_check_tokenizer(sqlite3_context* context, int count, sqlite3_value** values) {
  try {
    std::vector<std::string_view> names;
    arguments_key(count, values, 0, names);
    const LorvaneTokenizer tokenizer(lorvane::sqlite::parse_analyzer_arguments(names));
    sqlite3_result_int(context, 1);
  } catch (const std::exception& error) {
    report(context, "lorvane tokenizer", error);
  }
}

}  // namespace

extern "C" {

#ifdef _WIN32
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
    int sqlite3_lorvanesqlite_init(sqlite3* db, char** error_message,
                                   const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  fts5_api* fts5 = fts5_api_of(db);
  if (fts5 == nullptr) {
    *error_message = sqlite3_mprintf("lorvane: this SQLite has no FTS5 (version 2 or later)");
    return SQLITE_ERROR;
  }
  fts5_tokenizer tokenizer{tokenizer_create, tokenizer_delete, tokenizer_tokenize};
  int rc = fts5->xCreateTokenizer(fts5, "lorvane", nullptr, &tokenizer, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_create_function(db, "lorvane_terms", -1,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                 lorvane_terms, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) {
    // Reads rule files: never called from triggers, views or schema.
    rc = sqlite3_create_function(db, "lorvane_query", -1,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                 lorvane_query, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) {
    // Reads rule files, like lorvane_query.
    rc = sqlite3_create_function(db, "lorvane_check_tokenizer", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                 nullptr, lorvane_check_tokenizer, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) *error_message = sqlite3_mprintf("lorvane: %s", sqlite3_errmsg(db));
  return rc;
}

// The name SQLite looks for when the file is loaded under another name.
__attribute__((visibility("default"))) int sqlite3_extension_init(sqlite3* db, char** error_message,
                                                                  const sqlite3_api_routines* api) {
  return sqlite3_lorvanesqlite_init(db, error_message, api);
}

}  // extern "C"
