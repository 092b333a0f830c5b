#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "lorvane/token.hpp"
#include "lorvane/tokenizer.hpp"

namespace lorvane {

// Word tokenizer on ICU's root-locale word break rules (UAX #29).
//
// Keeps the segments ICU classifies as words (rule status 100 or more), drops
// segments made only of underscores, joins words split by a single colon when
// both sides hold an ASCII letter ("foo:bar"), and cuts tokens longer than
// max_token_length UTF-16 code units into consecutive chunks (a cut never
// splits a surrogate pair). Offsets are UTF-16 code units of the input; every
// token has increment 1 and positions are 0, 1, 2, ...
//
// ICU's segmentation is the definition; the work is done by faster
// segmenters where they are known to agree with it: pure-ASCII text by an
// ASCII segmenter, other text by walking its ASCII stretches with that one
// and the rest with a native UTF-8 segmenter (ICU's own dictionary for runs
// of Han ideographs) or ICU. Each is taken only after a one-time probe in the
// process has found it to give ICU's tokens with the ICU in use; otherwise
// the text goes through ICU. The tokens are the same either way.
//
// tokenize() may run on any number of threads at once: each thread keeps one
// ICU word break iterator and segmentation scratch, created on its first call
// and destroyed at thread exit. set_max_token_length() must not race with
// tokenize() on the same object.
//
// Errors: std::invalid_argument "standard tokenizer max token length must be
// greater than zero"; std::runtime_error "failed to create ICU word break
// iterator"; std::length_error for input of 2^31 bytes or more.
class StandardTokenizer : public Tokenizer {
 public:
  static constexpr std::size_t kDefaultMaxTokenLength = 255;

  explicit StandardTokenizer(std::size_t max_token_length = kDefaultMaxTokenLength);
  ~StandardTokenizer() override = default;

  std::vector<Token> tokenize(std::string_view text) const override;

  void set_max_token_length(std::size_t max_token_length);
  std::size_t max_token_length() const noexcept { return max_token_length_; }

 private:
  std::size_t max_token_length_ = kDefaultMaxTokenLength;
};

}  // namespace lorvane
