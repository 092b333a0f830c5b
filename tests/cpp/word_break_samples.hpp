#pragma once

// Characters for the segmenter tests, taken from the character properties of
// the ICU in use rather than from tables of this library.

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>

#include "analysis/segmentation/probe_samples.hpp"

namespace lorvane::testing {

// The UTF-8 form of one code point.
inline std::string utf8_of(UChar32 c) {
  std::string out;
  icu::UnicodeString(c).toUTF8String(out);
  return out;
}

// Samples of every Word_Break class of the ICU in use, and the
// sample-in-contexts builder, as the probes build theirs.
using detail::append_in_contexts;
using detail::word_break_samples;

}  // namespace lorvane::testing
