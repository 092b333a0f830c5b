#pragma once

// Internal: the dictionary segmentation ICU applies to runs of Han
// ideographs, for the native UTF-8 word segmenter (utf8_word_segmenter.hpp).
// Reachable for tests; its interface may change between releases.
//
// ICU splits a run of ideographs into the sequence of dictionary words with
// the least total cost: every word of the Chinese/Japanese dictionary in
// ICU's data carries a cost, and a character that starts no one-character
// word costs 255 on its own. Ties go to the split found first when the run is
// read from its start, words from a position tried shortest first and the
// lone 255-cost character after them. The dictionary is read from the ICU in
// use at run time, not copied into this library.
//
// Only runs that need none of ICU's special cases are segmented here: Han
// ideographs below U+10000 that NFKC leaves alone (ICU normalises the run
// before looking it up), no Hiragana, Katakana (which has costs of its own)
// or Hangul; the word segmenter makes sure of that (NativeWordClass::kHan).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lorvane::detail {

class HanDictionary {
 public:
  // The dictionary of the ICU in use, loaded on first use (thread-safe), or
  // nullptr when ICU's data holds no dictionary in the format read here.
  static const HanDictionary* instance();

  // Appends to `ends` the end of every word of the best split of
  // run[0, length) (length >= 1), in order, as offsets into `run`; the last
  // one is `length`. `cost` and `from` are scratch.
  void split(const char16_t* run, std::size_t length, std::vector<std::uint32_t>& ends,
             std::vector<std::uint32_t>& cost, std::vector<std::uint32_t>& from) const;

  HanDictionary(const HanDictionary&) = delete;
  HanDictionary& operator=(const HanDictionary&) = delete;

 private:
  explicit HanDictionary(const char16_t* trie) noexcept : trie_(trie) {}

  // ICU's serialized UCharsTrie over the dictionary words, with their costs
  // as values; it lives in ICU's data, which stays mapped for the process.
  const char16_t* trie_;
};

}  // namespace lorvane::detail
