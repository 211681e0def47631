/*
 * Turns raw fuzz bytes into a Scenario through one forward cursor, so the order of the reads in
 * decode is itself the input format.
 */
#include "fuzz/scenario.h"

#include "channel/text_channel.h"

namespace fuzz {

Scenario decode(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  auto next = [&]() -> std::uint32_t { return at < size ? data[at++] : (++at, 0u); };
  // Little-endian, one byte after the other (the operands of | are unordered).
  auto little_endian = [&](int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= next() << (8 * i);
    return value;
  };

  Scenario scenario;
  scenario.fault_call = static_cast<int>(little_endian(2));
  scenario.code = little_endian(4);
  const std::uint32_t flags = next();
  scenario.short_write = (flags & 1) != 0;
  // Each mask spans exactly its enum's values, so no cast yields an unnamed one: flags 0x4A give
  // console, in_missing and repeated sizes.
  scenario.std_out = static_cast<StdOut>(flags >> 1 & 3);
  scenario.files = static_cast<Files>(flags >> 3 & 7);
  scenario.repeat_sizes = (flags & 0x40) != 0;
  scenario.old_out = (flags & 0x80) != 0;
  const std::uint32_t sizes_and_counter = next();
  scenario.counter = static_cast<Counter>(sizes_and_counter >> 4 & 3);
  const std::uint32_t sizes = sizes_and_counter & 0x0F;
  // The added 1 rules out a limit of 0, which would look like the end of the file.
  for (std::uint32_t i = 0; i < sizes; ++i) scenario.sizes.push_back(next() + 1);
  // The cursor also advances past the end, where size - at would wrap.
  if (at < size) scenario.input.assign(reinterpret_cast<const char*>(data) + at, size - at);
  return scenario;
}

std::uint32_t read_limit(const Scenario& scenario, std::size_t n) {
  const std::vector<std::uint32_t>& sizes = scenario.sizes;
  if (n < sizes.size()) return sizes[n];
  // With three sizes, read 5 gets sizes[2]; the empty test prevents a modulo by zero.
  if (scenario.repeat_sizes && !sizes.empty()) return sizes[n % sizes.size()];
  return TextChannel::block_size;
}

}  // namespace fuzz
