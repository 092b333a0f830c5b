#include "lorvane/detail/porter_stemmer.hpp"

#include <algorithm>  // std::min
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>  // std::memcmp, std::memcpy
#include <memory>

namespace lorvane::detail {
namespace {

// Byte classes. Only the five lower-case ASCII vowels are vowels; "y" depends
// on the byte before it; every other byte, including each byte of a multi-byte
// UTF-8 sequence, is a consonant.
// Per byte: bit 0 set for a consonant whatever its neighbours, bit 1 set for
// "y", which is a consonant exactly when the byte before it is not (or when it
// starts the word).
enum ByteClass : std::uint8_t { kVowel = 0, kConsonant = 1, kY = 2 };

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (auto& c : classes) c = kConsonant;
  for (unsigned char v : {'a', 'e', 'i', 'o', 'u'}) classes[v] = kVowel;
  classes[static_cast<unsigned char>('y')] = kY;
  return classes;
}

constexpr std::array<std::uint8_t, 256> kByteClass = make_byte_classes();

// Words of up to 64 * kInlineWords bytes keep their consonant bits on the
// stack; longer ones on the heap. The bytes themselves are stemmed where they
// are: stemming never makes a word longer.
constexpr std::size_t kInlineWords = 4;

using Index = std::ptrdiff_t;

// One stemming run over a working copy b[0..k]. Alongside the bytes it keeps
// one bit per byte, set when the byte is a consonant, so that the measure and
// the vowel condition are a few word-wide bit operations. The bits are
// computed when a rule first asks for one: many words never need them (a
// plural whose -s is dropped, and nothing else matching). From then on a bit
// is valid for every byte up to k; bytes rewritten at the end are
// reclassified. A byte's bit depends only on the bytes up to it, so the bits
// computed late, after the end was cut, are those computed early.
class Stemmer {
 public:
  Stemmer(char* bytes, std::uint64_t* consonants, Index last)
      : b_(bytes), cons_(consonants), k_(last) {}

  // Runs every step; returns the index of the stem's last byte.
  Index run() {
    step1a();
    step1b();
    step1c();
    step2();
    step3();
    step4();
    step5();
    return k_;
  }

 private:
  // The bits of bytes 0..k, computed once.
  void classify() const {
    if (classified_) return;
    classified_ = true;
    classify_from(0);
  }

  bool bit(Index i) const { return (cons_[static_cast<std::size_t>(i) >> 6] >> (i & 63)) & 1U; }

  bool is_cons(Index i) const {
    classify();
    return bit(i);
  }

  void set_cons(Index i, bool consonant) {
    if (!classified_) return;  // computed from the bytes when first asked for
    std::uint64_t& word = cons_[static_cast<std::size_t>(i) >> 6];
    const unsigned shift = static_cast<unsigned>(i & 63);
    word = (word & ~(std::uint64_t{1} << shift)) | (std::uint64_t{consonant} << shift);
  }

  // Recomputes the consonant bits of bytes from..k. Built in a register, one
  // 64-bit word at a time, without branching on the bytes.
  void classify_from(Index from) const {
    if (from > k_) return;
    std::uint64_t previous = from == 0 ? 0 : static_cast<std::uint64_t>(bit(from - 1));
    Index i = from;
    while (i <= k_) {
      const std::size_t w = static_cast<std::size_t>(i) >> 6;
      const Index word_end = std::min<Index>(k_, static_cast<Index>(w * 64 + 63));
      // Keep the bits below `from` in its word; the rest is rebuilt.
      std::uint64_t bits = cons_[w] & ((std::uint64_t{1} << (i & 63)) - 1);
      for (; i <= word_end; ++i) {
        const std::uint64_t c = kByteClass[static_cast<unsigned char>(b_[i])];
        const std::uint64_t consonant = (c & 1) | ((c >> 1) & (previous ^ 1));
        bits |= consonant << (i & 63);
        previous = consonant;
      }
      cons_[w] = bits;
    }
  }

  // Bits 0..end (inclusive) of a 64-bit word; end in [0, 63].
  static std::uint64_t low_bits(Index end) { return (std::uint64_t{2} << (end & 63)) - 1; }

  // Set bits of x. A stem has few vowel-consonant pairs, so clearing the lowest
  // bit in a loop beats a generic population count (a library call on
  // baseline x86-64).
  static int count_bits(std::uint64_t x) {
    int count = 0;
    for (; x != 0; x &= x - 1) ++count;
    return count;
  }

  // m of bytes 0..end: the number of consonants that directly follow a vowel.
  int measure(Index end) const {
    if (end < 0) return 0;
    classify();
    const std::size_t last_word = static_cast<std::size_t>(end) >> 6;
    std::uint64_t carry = 1;  // nothing before byte 0 counts as a vowel
    int m = 0;
    for (std::size_t w = 0; w <= last_word; ++w) {
      const std::uint64_t c = cons_[w];
      std::uint64_t vowel_then_consonant = c & ~((c << 1) | carry);
      if (w == last_word) vowel_then_consonant &= low_bits(end);
      m += count_bits(vowel_then_consonant);
      carry = c >> 63;
    }
    return m;
  }

  int m() const { return measure(j_); }

  // True when bytes 0..j hold a vowel.
  bool vowel_in_stem() const {
    if (j_ < 0) return false;
    classify();
    const std::size_t last_word = static_cast<std::size_t>(j_) >> 6;
    for (std::size_t w = 0; w < last_word; ++w) {
      if (~cons_[w] != 0) return true;
    }
    return (~cons_[last_word] & low_bits(j_)) != 0;
  }

  bool double_consonant(Index i) const { return i >= 1 && b_[i] == b_[i - 1] && is_cons(i); }

  bool cvc(Index i) const {
    if (i < 2 || !is_cons(i) || is_cons(i - 1) || !is_cons(i - 2)) return false;
    const char c = b_[i];
    return c != 'w' && c != 'x' && c != 'y';
  }

  // True when b[0..k] ends with `suffix`; then j becomes the index just before
  // it. A failed test leaves j alone.
  template <std::size_t N>
  bool ends(const char (&suffix)[N]) {
    constexpr Index len = static_cast<Index>(N - 1);
    if (len > k_ + 1) return false;
    if (std::memcmp(b_ + k_ - len + 1, suffix, len) != 0) return false;
    j_ = k_ - len;
    return true;
  }

  // Replaces the bytes after j by `replacement`.
  template <std::size_t N>
  void set_to(const char (&replacement)[N]) {
    constexpr Index len = static_cast<Index>(N - 1);
    std::memcpy(b_ + j_ + 1, replacement, len);
    k_ = j_ + len;
    if (classified_) classify_from(j_ + 1);
  }

  template <std::size_t N>
  void replace_if_measured(const char (&replacement)[N]) {
    if (m() > 0) set_to(replacement);
  }

  // Plurals and -sses, -ies.
  void step1a() {
    if (b_[k_] != 's') return;
    if (ends("sses")) {
      k_ -= 2;
    } else if (ends("ies")) {
      set_to("i");
    } else if (b_[k_ - 1] != 's') {
      --k_;
    }
  }

  // -eed, -ed, -ing, with the repairs after -ed and -ing.
  void step1b() {
    if (ends("eed")) {
      if (m() > 0) --k_;
      return;
    }
    if (!((ends("ed") || ends("ing")) && vowel_in_stem())) return;
    k_ = j_;
    if (ends("at")) {
      set_to("ate");
    } else if (ends("bl")) {
      set_to("ble");
    } else if (ends("iz")) {
      set_to("ize");
    } else if (double_consonant(k_)) {
      // Never split a multi-byte UTF-8 sequence.
      const auto c = static_cast<unsigned char>(b_[k_]);
      if (c < 0x80 && c != 'l' && c != 's' && c != 'z') --k_;
    } else {
      j_ = k_;
      if (m() == 1 && cvc(k_)) {
        b_[++k_] = 'e';
        set_cons(k_, false);
      }
    }
  }

  // Terminal y after a vowel in the stem becomes i.
  void step1c() {
    if (ends("y") && vowel_in_stem()) {
      b_[k_] = 'i';
      set_cons(k_, false);
    }
  }

  // Double suffixes to single ones, chosen by the second-to-last byte.
  void step2() {
    if (k_ == 0) return;
    switch (b_[k_ - 1]) {
      case 'a':
        if (ends("ational")) return replace_if_measured("ate");
        if (ends("tional")) return replace_if_measured("tion");
        return;
      case 'c':
        if (ends("enci")) return replace_if_measured("ence");
        if (ends("anci")) return replace_if_measured("ance");
        return;
      case 'e':
        if (ends("izer")) return replace_if_measured("ize");
        return;
      case 'l':
        if (ends("bli")) return replace_if_measured("ble");
        if (ends("alli")) return replace_if_measured("al");
        if (ends("entli")) return replace_if_measured("ent");
        if (ends("eli")) return replace_if_measured("e");
        if (ends("ousli")) return replace_if_measured("ous");
        return;
      case 'o':
        if (ends("ization")) return replace_if_measured("ize");
        if (ends("ation")) return replace_if_measured("ate");
        if (ends("ator")) return replace_if_measured("ate");
        return;
      case 's':
        if (ends("alism")) return replace_if_measured("al");
        if (ends("iveness")) return replace_if_measured("ive");
        if (ends("fulness")) return replace_if_measured("ful");
        if (ends("ousness")) return replace_if_measured("ous");
        return;
      case 't':
        if (ends("aliti")) return replace_if_measured("al");
        if (ends("iviti")) return replace_if_measured("ive");
        if (ends("biliti")) return replace_if_measured("ble");
        return;
      case 'g':
        if (ends("logi")) return replace_if_measured("log");
        return;
      default:
        return;
    }
  }

  // -ic-, -full, -ness etc., chosen by the last byte.
  void step3() {
    switch (b_[k_]) {
      case 'e':
        if (ends("icate")) return replace_if_measured("ic");
        if (ends("ative")) return replace_if_measured("");
        if (ends("alize")) return replace_if_measured("al");
        return;
      case 'i':
        if (ends("iciti")) return replace_if_measured("ic");
        return;
      case 'l':
        if (ends("ical")) return replace_if_measured("ic");
        if (ends("ful")) return replace_if_measured("");
        return;
      case 's':
        if (ends("ness")) return replace_if_measured("");
        return;
      default:
        return;
    }
  }

  // Removes -ant, -ence etc. when the stem's measure is above 1.
  void step4() {
    if (k_ == 0) return;
    bool selected = false;
    switch (b_[k_ - 1]) {
      case 'a':
        selected = ends("al");
        break;
      case 'c':
        selected = ends("ance") || ends("ence");
        break;
      case 'e':
        selected = ends("er");
        break;
      case 'i':
        selected = ends("ic");
        break;
      case 'l':
        selected = ends("able") || ends("ible");
        break;
      case 'n':
        selected = ends("ant") || ends("ement") || ends("ment") || ends("ent");
        break;
      case 'o':
        selected = (ends("ion") && j_ >= 0 && (b_[j_] == 's' || b_[j_] == 't')) || ends("ou");
        break;
      case 's':
        selected = ends("ism");
        break;
      case 't':
        selected = ends("ate") || ends("iti");
        break;
      case 'u':
        selected = ends("ous");
        break;
      case 'v':
        selected = ends("ive");
        break;
      case 'z':
        selected = ends("ize");
        break;
      default:
        break;
    }
    if (selected && m() > 1) k_ = j_;
  }

  // Final -e, and -ll to -l; both measured over the word as step 5 found it.
  void step5() {
    j_ = k_;
    if (b_[k_] == 'e') {
      const int a = m();
      if (a > 1 || (a == 1 && !cvc(k_ - 1))) --k_;
    }
    if (b_[k_] == 'l' && double_consonant(k_) && m() > 1) --k_;
  }

  char* b_;
  std::uint64_t* cons_;  // filled by classify(), which const readers call
  Index k_;
  Index j_ = 0;
  mutable bool classified_ = false;
};

// The last bytes of the words some step may change: every step starts by
// testing the word's end, and changes nothing unless it ends in one of the
// step's suffixes (1a: -s; 1b: -eed, -ed, -ing; 1c: -y; steps 2 to 4: the
// suffixes of their lists; 5: -e, -ll). A word ending in another byte (-k,
// -h, -w, -o, ...) passes every step as it is, so it is its own stem
// without classifying its bytes.
constexpr std::array<bool, 256> kMayEndASuffix = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : {'c', 'd', 'e', 'g', 'i', 'l', 'm', 'n', 'r', 's', 't', 'u', 'y'}) {
    table[c] = true;
  }
  return table;
}();

}  // namespace

std::size_t porter_stem_in_place(char* bytes, std::size_t n) {
  if (n <= 2 || !kMayEndASuffix[static_cast<unsigned char>(bytes[n - 1])]) return n;
  const Index last = static_cast<Index>(n - 1);
  if (n <= 64 * kInlineWords) {
    std::uint64_t consonants[kInlineWords] = {};
    return static_cast<std::size_t>(Stemmer(bytes, consonants, last).run() + 1);
  }
  auto consonants = std::make_unique<std::uint64_t[]>(n / 64 + 1);
  return static_cast<std::size_t>(Stemmer(bytes, consonants.get(), last).run() + 1);
}

std::string porter_stem(std::string_view word) {
  std::string stem(word);
  porter_stem_in_place(stem);
  return stem;
}

void porter_stem_in_place(std::string& word) {
  const std::size_t n = word.size();
  // Every rule removes or replaces a suffix that ends in a lower-case ASCII
  // letter, and nothing changes before one has: a word ending otherwise (in
  // a digit, a capital, another script) is its own stem. Checked here, on the
  // way most words of other scripts come, and not in the byte version, whose
  // callers have mostly ASCII words.
  if (n <= 2 || word[n - 1] < 'a' || word[n - 1] > 'z') return;
  word.resize(porter_stem_in_place(word.data(), n));
}

}  // namespace lorvane::detail
