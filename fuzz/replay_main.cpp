// Where no fuzzer is linked in (a GCC build), the fuzz target runs once on
// each file named, or on each file in each directory named: the corpus
// becomes a test of its own. It ends by saying how often each digit
// counter's lanes filled in the middle of a line, the rarest point of the
// census's fast path, and fails if a counter the census can use on this
// processor never got there: the corpus would then test that counter only
// on lines too short to fill it (fuzz/seeds.sh writes the seeds that do).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "fuzz/counters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool run_one(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "census_fuzz: cannot read " << path << "\n";
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    } else {
      inputs.push_back(argv[i]);
    }
  }
  if (inputs.empty()) {
    std::cerr << "usage: census_fuzz FILE_OR_DIRECTORY...\n";
    return 2;
  }
  std::sort(inputs.begin(), inputs.end());
  for (const auto& path : inputs)
    if (!run_one(path)) return 1;
  const std::vector<fuzz::LanesFilled> tallies = fuzz::lanes_filled();
  std::cout << inputs.size() << " inputs replayed; lanes filled in a line:";
  const char* separator = " ";
  for (const fuzz::LanesFilled& tally : tallies) {
    std::cout << separator << fuzz::name(tally.counter) << " " << tally.times;
    separator = ", ";
  }
  std::cout << "\n";
  int status = 0;
  for (const fuzz::LanesFilled& tally : tallies) {
    if (tally.times > 0) continue;
    std::cerr << "census_fuzz: the " << fuzz::name(tally.counter)
              << " digit counter's lanes never filled in a line: no input replayed fills them"
                 " (fuzz/seeds.sh writes seed-lanes_fill_"
              << fuzz::name(tally.counter) << ")\n";
    status = 1;
  }
  return status;
}
