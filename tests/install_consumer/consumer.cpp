#include <iostream>
#include <lorvane/lorvane.hpp>

// The installed interface needs no ICU headers: every ICU header defines
// this macro, so the umbrella header must not bring one in.
#ifdef U_ICU_VERSION_MAJOR_NUM
#error "lorvane/lorvane.hpp includes an ICU header"
#endif

int main() {
  const lorvane::EnglishAnalyzer analyzer;
  const std::string terms = analyzer.analyze_to_string("The cat's toys", " ");
  std::cout << terms << '\n';
  return terms == "cat toi" ? 0 : 1;
}
