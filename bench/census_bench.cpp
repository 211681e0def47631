// The census in process, over a count.in held in memory: what the scan
// costs per byte beside its reads, beside the byte-by-byte loop it
// replaces, and beside a plain pass over the same memory.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/memory_os.h"
#include "census/census.h"
#include "channel/text_channel.h"
#include "checks/io_result.h"
#include "os/os.h"

namespace {

// `length` digits drawn from all ten (the same ones on every run), then `tail`.
std::string line_of_digits(std::size_t length, std::string_view tail = "") {
  std::string bytes(length, '0');
  std::uint64_t state = 88172645463325252u;  // xorshift64
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>('0' + (state >> 32) % 10);
  }
  return bytes.append(tail);
}

// Start-up and census, as the program entry runs them; the exit status.
std::uint32_t whole_run() {
  try {
    start_up();
    census();
  } catch (const memory_os::Exit& exit) {
    return exit.status;
  }
  return 0xDEAD;
}

void run_and_check(benchmark::State& state, const std::string& input, std::string_view expected) {
  for (auto _ : state) {
    memory_os::set_input(input);
    if (whole_run() != 0 || memory_os::output() != expected) {
      state.SkipWithError("wrong answer");
      break;
    }
  }
}

// The whole census on a line of `length` digits ended by CR LF.
void Census(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  run_and_check(state, line_of_digits(length, "\r\n"), "10");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A line that ends after `offset` digits, in a file that goes on: the cost
// of a run whose last buffer is cut short, byte counts including the LF.
void LineEndsAt(benchmark::State& state) {
  const auto offset = static_cast<std::size_t>(state.range(0));
  const std::string input = line_of_digits(offset, "\n") + line_of_digits(4096);
  std::string expected = "0";
  if (offset > 0) {
    bool seen[10] = {};
    int distinct = 0;
    for (std::size_t i = 0; i < offset; ++i) distinct += !std::exchange(seen[input[i] - '0'], true);
    expected = std::to_string(distinct);
  }
  run_and_check(state, input, expected);
  state.SetBytesProcessed(state.iterations() * (state.range(0) + 1));
}

// The floor in process: the same reads of a block, not one byte looked at.
void ReadsOnly(benchmark::State& state) {
  const std::string input = line_of_digits(static_cast<std::size_t>(state.range(0)), "\r\n");
  unsigned char buffer[TextChannel::block_size];
  for (auto _ : state) {
    memory_os::set_input(input);
    const os::Handle handle = os::open_file("count.in", os::Access::read, os::Disposition::open_existing);
    std::uint32_t got = 0;
    while (os::read_file(handle, buffer, sizeof buffer, &got) && got != 0) benchmark::DoNotOptimize(buffer);
    os::close_handle(handle);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The loop the fast path replaces: EOLN, read_char and a tally per byte,
// over the same channel and reads (its checks left out, so it flatters).
void ByteByByte(benchmark::State& state) {
  const std::string input = line_of_digits(static_cast<std::size_t>(state.range(0)), "\r\n");
  static TextChannel channel;
  for (auto _ : state) {
    memory_os::set_input(input);
    pending_io_result = error::none;
    std::int64_t tally[10] = {};
    ASSIGN(channel, "count.in");
    RESET(channel);
    while (!EOLN(channel)) ++tally[static_cast<unsigned char>(read_char(channel)) - '0'];
    CLOSE(channel);
    benchmark::DoNotOptimize(tally);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The speed of reading memory: one pass of memchr over the same bytes,
// for a byte they do not hold.
void MemoryPass(benchmark::State& state) {
  const std::string input = line_of_digits(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(std::memchr(input.data(), 'x', input.size()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

constexpr std::int64_t KiB = 1024, MiB = 1024 * KiB;

void sizes(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t size : {KiB, MiB, 64 * MiB, 256 * MiB}) benchmark->Arg(size);
  benchmark->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.05);
}

}  // namespace

BENCHMARK(Census)->Apply(sizes);
BENCHMARK(ReadsOnly)->Apply(sizes);
BENCHMARK(ByteByByte)->Apply(sizes);
BENCHMARK(MemoryPass)->Apply(sizes);
constexpr std::int64_t block = TextChannel::block_size;
BENCHMARK(LineEndsAt)->MinWarmUpTime(0.05)->Arg(0)->Arg(1)->Arg(15)->Arg(16)->Arg(17)->Arg(100)->Arg(block - 1)->Arg(block)->Arg(block + 1)->Arg(1000)->Arg(4095);

BENCHMARK_MAIN();
