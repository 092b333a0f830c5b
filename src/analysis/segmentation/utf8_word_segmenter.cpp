#include "analysis/segmentation/utf8_word_segmenter.hpp"

#include <cstdint>
#include <cstring>

#include "analysis/segmentation/han_dictionary.hpp"
#include "analysis/segmentation/segment_post_processor.hpp"
#include "analysis/segmentation/unicode_char_table.hpp"
#include "analysis/word_bytes.hpp"

namespace lorvane::detail {
namespace {

using Class = NativeWordClass;

inline bool is_continuation(std::uint8_t b) noexcept { return (b & 0xC0) == 0x80; }

inline bool is_word_char(Class c) noexcept {
  return c == Class::kALetter || c == Class::kNumeric || c == Class::kExtendNumLet;
}

// Scratch for runs of ideographs, kept per thread up to a run of 4,096
// ideographs; a longer run's is given back once the text is done.
struct HanScratch {
  std::vector<char16_t> run;
  std::vector<std::uint32_t> ends;
  std::vector<std::uint32_t> cost;
  std::vector<std::uint32_t> from;

  void trim() noexcept {
    if (run.capacity() > 4096) *this = HanScratch();
  }
};

HanScratch& thread_han_scratch() {
  thread_local HanScratch scratch;
  return scratch;
}

}  // namespace

std::size_t find_utf8_word_spans(std::string_view text, std::size_t max_token_length,
                                 std::vector<Utf8WordSpan>& spans) {
  const NativeWordClass* const classes = char_table().word_class;
  const auto* const s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  const std::size_t first_span = spans.size();

  // UTF-16 offsets of the emitted bounds, which come in text order: every
  // character here is one unit, so a byte offset less the continuation bytes
  // before it.
  std::size_t cursor_byte = 0;
  std::size_t cursor_units = 0;
  auto units_at = [&](std::size_t byte) {
    std::size_t at = cursor_byte;
    std::size_t counted = cursor_units;
    for (; at + 8 <= byte; at += 8) {  // eight bytes at a time: 10xxxxxx
      counted +=
          8 - word_bytes::count_marked(word_bytes::continuation_mask(word_bytes::load(s + at)));
    }
    for (; at < byte; ++at) counted += !is_continuation(s[at]);
    cursor_byte = at;
    cursor_units = counted;
    return counted;
  };
  auto emit = [&](std::size_t begin, std::size_t end) {
    const std::size_t start_offset = units_at(begin);
    spans.push_back({begin, end, start_offset, units_at(end)});
  };
  SegmentPostProcessor<char, decltype(emit)> steps(text.data(), max_token_length, emit);

  std::size_t units = 0;
  bool in_word = false;
  std::size_t word_begin = 0;
  std::size_t word_chars = 0;
  Class last = Class::kOther;  // the class of the word's last character
  // A MidNumLetQ, MidNum or MidLetter right after the word, which joins it
  // to the next character if that is of the same class as `last` (WB6, WB7,
  // WB11, WB12).
  bool joiner = false;
  std::size_t joiner_begin = 0;
  auto end_word = [&](std::size_t end) {
    // A lone ExtendNumLet has no word status in ICU's rules.
    if (word_chars > 1 || last != Class::kExtendNumLet) steps.word(word_begin, end);
    in_word = false;
  };
  HanScratch* han_scratch = nullptr;  // once a run of ideographs needed it
  auto not_native = [&] {
    spans.resize(first_span);
    if (han_scratch != nullptr) han_scratch->trim();
    return kNotNativeText;
  };
  std::size_t i = 0;
  while (i < n) {
    char32_t c;
    const std::size_t next = decode_bmp_char(s, i, n, c);
    if (next == 0) return not_native();
    const Class cls = classes[c];
    if (cls == Class::kIcuOnly) return not_native();
    if (cls == Class::kHan) {
      // A run of ideographs, split by ICU's dictionary into words. No rule
      // joins an ideograph to a letter, digit, joiner or underscore, so the
      // run ends the word before it and the next word starts after it.
      const HanDictionary* dictionary = HanDictionary::instance();
      if (dictionary == nullptr) return not_native();
      if (joiner) {
        joiner = false;
        end_word(joiner_begin);
      } else if (in_word) {
        end_word(i);
      }
      if (han_scratch == nullptr) han_scratch = &thread_han_scratch();
      HanScratch& han = *han_scratch;
      han.run.clear();
      han.run.push_back(static_cast<char16_t>(c));
      std::size_t j = next;  // every ideograph here takes three bytes
      while (j < n) {
        const std::size_t after = decode_bmp_char(s, j, n, c);
        if (after == 0) return not_native();
        if (classes[c] != Class::kHan) break;
        han.run.push_back(static_cast<char16_t>(c));
        j = after;
      }
      han.ends.clear();
      dictionary->split(han.run.data(), han.run.size(), han.ends, han.cost, han.from);
      std::size_t word_start = i;
      for (const std::uint32_t end : han.ends) {
        const std::size_t word_end = i + 3 * std::size_t{end};
        steps.word(word_start, word_end);
        word_start = word_end;
      }
      units += han.run.size();
      i = j;
      continue;
    }
    ++units;
    if (joiner) {
      joiner = false;
      // A joiner after an ALetter is a MidNumLetQ or a MidLetter; after a
      // Numeric a MidNumLetQ or a MidNum.
      if (cls == last && (cls == Class::kALetter || cls == Class::kNumeric)) {
        word_chars += 2;
        i = next;
        continue;
      }
      end_word(joiner_begin);
    }
    if (is_word_char(cls)) {
      if (!in_word) {
        in_word = true;
        word_begin = i;
        word_chars = 0;
      }
      ++word_chars;
      last = cls;
    } else if (in_word) {
      if ((cls == Class::kMidNumLetQ && (last == Class::kALetter || last == Class::kNumeric)) ||
          (cls == Class::kMidNum && last == Class::kNumeric) ||
          (cls == Class::kMidLetter && last == Class::kALetter)) {
        joiner = true;
        joiner_begin = i;
      } else {
        end_word(i);
      }
    }
    i = next;
  }
  if (joiner) {
    end_word(joiner_begin);
  } else if (in_word) {
    end_word(n);
  }
  steps.finish();
  if (han_scratch != nullptr) han_scratch->trim();
  return units;
}

}  // namespace lorvane::detail
