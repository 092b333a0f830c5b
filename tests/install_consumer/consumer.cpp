#include <iostream>
#include <lorvane/lorvane.hpp>

int main() {
  const lorvane::EnglishAnalyzer analyzer;
  const std::string terms = analyzer.analyze_to_string("The cat's toys", " ");
  std::cout << terms << '\n';
  return terms == "cat toi" ? 0 : 1;
}
