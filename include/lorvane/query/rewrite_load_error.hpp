#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lorvane/query/rewrite_origin.hpp"

namespace lorvane::query {

// Where a load with origins failed: the statement that failed (for a file
// that cannot be read, the include statement naming it, or line 0 of the
// file asked for) and the include statements that led to the file holding
// it, outermost first. A base of both error classes below, so that one
// handler can catch either and read the place.
class RewriteErrorLocation {
 public:
  RewriteErrorLocation(RewriteLocation location, std::vector<RewriteLocation> include_chain)
      : location_(std::move(location)), include_chain_(std::move(include_chain)) {}
  RewriteErrorLocation(const RewriteErrorLocation&) = default;
  RewriteErrorLocation& operator=(const RewriteErrorLocation&) = default;
  virtual ~RewriteErrorLocation() = default;

  const RewriteLocation& location() const noexcept { return location_; }
  const std::vector<RewriteLocation>& include_chain() const noexcept { return include_chain_; }

 private:
  RewriteLocation location_;
  std::vector<RewriteLocation> include_chain_;
};

// A malformed statement, a bad include statement or an include cycle. what()
// is the message RewriteLoader::load_file gives for the same mistake.
class RewriteSyntaxError : public std::invalid_argument, public RewriteErrorLocation {
 public:
  RewriteSyntaxError(const std::string& message, RewriteLocation location,
                     std::vector<RewriteLocation> include_chain)
      : std::invalid_argument(message),
        RewriteErrorLocation(std::move(location), std::move(include_chain)) {}
};

// A rule file that cannot be opened or read. what() is the message
// RewriteLoader::load_file gives for the same file.
class RewriteFileError : public std::runtime_error, public RewriteErrorLocation {
 public:
  RewriteFileError(const std::string& message, RewriteLocation location,
                   std::vector<RewriteLocation> include_chain)
      : std::runtime_error(message),
        RewriteErrorLocation(std::move(location), std::move(include_chain)) {}
};

}  // namespace lorvane::query
