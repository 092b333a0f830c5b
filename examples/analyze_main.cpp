// Analyses each argument, or each line of standard input when there are no
// arguments, with a default EnglishAnalyzer and prints the terms separated by
// spaces, one line per input.

#include <exception>
#include <iostream>
#include <string>

#include "lorvane/english_analyzer.hpp"

int main(int argc, char** argv) {
  try {
    const lorvane::EnglishAnalyzer analyzer;
    if (argc > 1) {
      for (int i = 1; i < argc; ++i) std::cout << analyzer.analyze_to_string(argv[i], " ") << '\n';
    } else {
      std::string line;
      while (std::getline(std::cin, line))
        std::cout << analyzer.analyze_to_string(line, " ") << '\n';
    }
  } catch (const std::exception& error) {
    std::cerr << "lorvane_analyze: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
