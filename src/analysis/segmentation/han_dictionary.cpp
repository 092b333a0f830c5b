#include "analysis/segmentation/han_dictionary.hpp"

#include <unicode/ucharstrie.h>
#include <unicode/udata.h>
#include <unicode/ures.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace lorvane::detail {
namespace {

// ICU's break iterator data tree, where the dictionaries live.
constexpr const char* kBreakIteratorData = U_ICUDATA_NAME U_TREE_SEPARATOR_STRING "brkitr";

// The layout of ICU's dictionary files ("Dict", format version 1): a table
// of int32 indexes, the first of which is the offset of the trie; the fifth
// is the trie type.
constexpr std::uint8_t kDictFormat[4] = {'D', 'i', 'c', 't'};
constexpr int kTrieOffsetIndex = 0;
constexpr int kTrieTypeIndex = 4;
constexpr int kTransformIndex = 5;
constexpr int kIndexCount = 8;
constexpr std::int32_t kTrieTypeUChars = 1;
constexpr std::int32_t kTrieTypeMask = 7;
constexpr std::int32_t kTrieHasValues = 8;

// ICU's limits: words of at most 20 characters, and the cost of a character
// that starts no one-character word.
constexpr std::size_t kMaxWordLength = 20;
constexpr std::uint32_t kUnknownCharCost = 255;

struct DataCloser {
  void operator()(UDataMemory* data) const noexcept { udata_close(data); }
};
using DataPointer = std::unique_ptr<UDataMemory, DataCloser>;

// The name of the file ICU reads for Han text ("cjdict"), from the
// "dictionaries" table of its break iterator data.
bool han_dictionary_name(std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  UResourceBundle* bundle = ures_open(kBreakIteratorData, "", &status);
  bundle = ures_getByKey(bundle, "dictionaries", bundle, &status);
  int32_t length = 0;
  const UChar* file =
      ures_getStringByKey(bundle, uscript_getShortName(USCRIPT_HAN), &length, &status);
  if (U_SUCCESS(status)) {
    for (int32_t i = 0; i < length; ++i) {
      if (file[i] >= 0x80) {
        status = U_INVALID_FORMAT_ERROR;
        break;
      }
      name += static_cast<char>(file[i]);
    }
  }
  ures_close(bundle);
  // "cjdict.dict": the data file's name and type.
  const std::size_t dot = name.rfind('.');
  if (U_FAILURE(status) || dot == std::string::npos || name.compare(dot, 5, ".dict") != 0) {
    return false;
  }
  name.resize(dot);
  return true;
}

struct LoadedDictionary {
  DataPointer data;
  std::unique_ptr<const HanDictionary> dictionary;
};

}  // namespace

const HanDictionary* HanDictionary::instance() {
  static const LoadedDictionary loaded = []() -> LoadedDictionary {
    LoadedDictionary result;
    std::string name;
    if (!han_dictionary_name(name)) return result;
    UErrorCode status = U_ZERO_ERROR;
    DataPointer data(udata_open(kBreakIteratorData, "dict", name.c_str(), &status));
    if (U_FAILURE(status) || data == nullptr) return result;
    UDataInfo info;
    info.size = sizeof(info);
    udata_getInfo(data.get(), &info);
    if (info.isBigEndian != U_IS_BIG_ENDIAN || info.charsetFamily != U_CHARSET_FAMILY ||
        std::memcmp(info.dataFormat, kDictFormat, 4) != 0 || info.formatVersion[0] != 1) {
      return result;
    }
    const auto* indexes = static_cast<const std::int32_t*>(udata_getMemory(data.get()));
    const std::int32_t offset = indexes[kTrieOffsetIndex];
    const std::int32_t type = indexes[kTrieTypeIndex];
    if (offset < kIndexCount * 4 || (type & kTrieTypeMask) != kTrieTypeUChars ||
        (type & kTrieHasValues) == 0 || indexes[kTransformIndex] != 0) {
      return result;
    }
    const auto* trie =
        reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(indexes) + offset);
    result.dictionary.reset(new HanDictionary(trie));
    result.data = std::move(data);
    return result;
  }();
  return loaded.dictionary.get();
}

void HanDictionary::split(const char16_t* run, std::size_t length, std::vector<std::uint32_t>& ends,
                          std::vector<std::uint32_t>& cost,
                          std::vector<std::uint32_t>& from) const {
  // cost[i]: the least cost of a split of run[0, i); from[i]: where the last
  // word of that split starts.
  constexpr std::uint32_t kUnreached = std::numeric_limits<std::uint32_t>::max();
  cost.assign(length + 1, kUnreached);
  from.resize(length + 1);
  cost[0] = 0;
  auto relax = [&](std::size_t i, std::size_t word, std::uint32_t word_cost) {
    const std::uint32_t total = cost[i] + word_cost;
    if (total < cost[i + word]) {
      cost[i + word] = total;
      from[i + word] = static_cast<std::uint32_t>(i);
    }
  };
  for (std::size_t i = 0; i < length; ++i) {
    // Every position is reached: each character can be a word of its own.
    icu::UCharsTrie trie(trie_);
    bool one_char_word = false;
    const std::size_t limit = std::min(length, i + kMaxWordLength);
    for (std::size_t k = i; k < limit;) {
      const UStringTrieResult result = k == i ? trie.first(run[k]) : trie.next(run[k]);
      ++k;
      if (USTRINGTRIE_HAS_VALUE(result)) {
        relax(i, k - i, static_cast<std::uint32_t>(trie.getValue()));
        one_char_word = one_char_word || k - i == 1;
        if (result == USTRINGTRIE_FINAL_VALUE) break;
      } else if (result == USTRINGTRIE_NO_MATCH) {
        break;
      }
    }
    if (!one_char_word) relax(i, 1, kUnknownCharCost);
  }
  // The words from the end back, then reversed into text order.
  const std::size_t first = ends.size();
  for (std::size_t end = length; end > 0; end = from[end]) {
    ends.push_back(static_cast<std::uint32_t>(end));
  }
  std::reverse(ends.begin() + static_cast<std::ptrdiff_t>(first), ends.end());
}

}  // namespace lorvane::detail
