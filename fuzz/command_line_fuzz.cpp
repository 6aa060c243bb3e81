// Any command line: the input's NUL-separated pieces are the words after the
// program's name. Whatever is given, the line is read or refused (never a crash),
// and what is read keeps its promises: a clock within the day, a port the BLASTER
// text can carry, a channel from 0 to 7, no empty step.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "host/command_line.h"

namespace {

// --help and --version print and end the run: nothing to find there.
bool EndsTheRun(const std::string& word) {
  return word == "-h" || word == "--help" || word == "--version" || word.rfind("--help=", 0) == 0 ||
         word.rfind("--version=", 0) == 0;
}

void Expect(bool promise) {
  if (!promise) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    std::cerr.rdbuf(nullptr);  // every refusal says why; not here
    return true;
  }();
  (void)quiet;
  std::vector<std::string> words(1, "gloamwick");
  std::string word;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      if (EndsTheRun(word)) return 0;
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (words.size() > 64) return 0;
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  int status = -1;
  std::optional<gloam::CommandLine> cl = gloam::ParseCommandLine(static_cast<int>(words.size()), argv.data(), status);
  if (!cl) {
    Expect(status == 2 || status == 0);  // 0: help asked for in a cluster of short flags (-hx)
    return 0;
  }
  if (cl->clock) Expect(*cl->clock >= 0 && *cl->clock < 86400);
  Expect(cl->sbPort >= gloam::kLowestCardPort && cl->sbPort <= gloam::kHighestCardPort && cl->sbPort != 0xCB);
  Expect(cl->sbDma >= 0 && cl->sbDma <= 7);
  for (const std::string& step : cl->type) Expect(!step.empty());
  return 0;
}
