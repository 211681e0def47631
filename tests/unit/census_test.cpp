// The whole run over the fake OS layer: what count.out and the exit status
// come to for a given count.in.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "census/census.h"
#include "census/digit_counter.h"
#include "census/fast_path.h"
#include "channel/text_channel.h"
#include "tests/support/fake_os.h"
#include "tests/support/own_symbols.h"
#include "tests/support/report_text.h"
#include "tests/support/whole_run.h"

namespace {

// The size of a read, in which the fast path counts.
constexpr std::size_t block = TextChannel::block_size;

struct Case {
  const char* name;
  std::string input;
  const char* output;
};

class CensusResult : public testing::TestWithParam<Case> {};

TEST_P(CensusResult, WritesTheNumberOfDistinctDigits) {
  fake::reset();
  fake::state().files["count.in"].bytes = GetParam().input;
  EXPECT_EQ(fake::whole_run(), 0u);
  EXPECT_EQ(fake::state().files["count.out"].bytes, GetParam().output);
  EXPECT_EQ(fake::state().output, "");
  EXPECT_EQ(fake::state().open_handles, 0);
  EXPECT_EQ(fake::state().most_open, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CensusResult,
    testing::Values(Case{"empty", "", "0"}, Case{"cr_first", "\r5", "0"}, Case{"lf_first", "\n5", "0"},
                    Case{"ctrlz_first", "\x1a" "5", "0"}, Case{"all_ten", "0123456789\r\n", "10"},
                    Case{"pairs", "112233\r\n", "3"}, Case{"five_nines", "99999", "1"},
                    Case{"ten_zeros_one", "00000000001", "2"}, Case{"second_line_ignored", "5\r\n7", "1"},
                    Case{"letters_after_line", "5\nabc", "1"}, Case{"ctrlz_ends_line", "3\x1a" "4", "1"},
                    Case{"long_line", std::string(100000, '7') + "12", "3"},
                    // Whole buffers of digits, the line ending at the start
                    // of the next one, at the end of the file, or inside it.
                    Case{"buffers_then_line_end_at_a_buffer_start",
                         std::string(2 * block, '7') + std::string(block, '8') + "\r\n1", "2"},
                    Case{"buffers_then_end_of_file", std::string(block, '7') + std::string(2 * block, '8'), "2"},
                    Case{"buffers_then_line_end_inside_a_buffer",
                         std::string(2 * block, '7') + std::string(100, '8') + "\n9", "2"}),
    [](const auto& info) { return std::string(info.param.name); });

bool logged(const std::string& entry) {
  const auto& log = fake::state().log;
  return std::find(log.begin(), log.end(), entry) != log.end();
}

struct BadLine {
  const char* name;
  std::string input;
  std::optional<std::string> old_output;  // count.out before the run, if it exists
};

class CensusBadByte : public testing::TestWithParam<BadLine> {};

// A byte of the first line that is not a digit stops the run with 201 before
// count.out is touched; count.in is left for the end of the process to close.
TEST_P(CensusBadByte, Stops201AndLeavesCountOutAsItWas) {
  fake::reset();
  fake::state().files["count.in"].bytes = GetParam().input;
  if (GetParam().old_output) fake::state().files["count.out"].bytes = *GetParam().old_output;
  EXPECT_EQ(fake::whole_run(), 201u);
  const auto report = report::parse(fake::state().output);
  ASSERT_TRUE(report) << fake::state().output;
  EXPECT_EQ(report->number, 201u);
  if (GetParam().old_output) {
    EXPECT_EQ(fake::state().files["count.out"].bytes, *GetParam().old_output);
  } else {
    EXPECT_EQ(fake::state().files.count("count.out"), 0u);
  }
  EXPECT_FALSE(logged("open count.out w"));
  EXPECT_FALSE(logged("close count.in"));
  EXPECT_EQ(fake::state().open_handles, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CensusBadByte,
    testing::Values(BadLine{"letter", "12a3\r\n", std::nullopt}, BadLine{"blank_first", " 1", "7"},
                    BadLine{"minus", "-5", std::nullopt}, BadLine{"slash_below_zero", "0/", "10"},
                    BadLine{"colon_above_nine", "9:", std::nullopt}, BadLine{"tab_last", "123\t\r\n", "old"},
                    BadLine{"byte_order_mark", "\xEF\xBB\xBF" "1", std::nullopt},
                    BadLine{"nul", std::string("1\0" "2", 3), "3"},
                    BadLine{"late_in_a_long_line", std::string(1000, '4') + "x", "2"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FileFailure {
  const char* name;
  std::optional<fake::File> in;   // count.in before the run, if it exists
  std::optional<fake::File> out;  // count.out before the run, if it exists
  std::uint32_t status;
};

fake::File file(const char* bytes, bool directory = false, bool held_elsewhere = false, bool read_only = false) {
  return fake::File{bytes, directory, held_elsewhere, read_only};
}

class CensusFileFailure : public testing::TestWithParam<FileFailure> {};

TEST_P(CensusFileFailure, StopsWithTheMappedErrorAndLeavesCountOutAsItWas) {
  const FileFailure& c = GetParam();
  fake::reset();
  if (c.in) fake::state().files["count.in"] = *c.in;
  if (c.out) fake::state().files["count.out"] = *c.out;
  EXPECT_EQ(fake::whole_run(), c.status);
  const auto report = report::parse(fake::state().output);
  ASSERT_TRUE(report) << fake::state().output;
  EXPECT_EQ(report->number, c.status);
  if (c.out) {
    EXPECT_EQ(fake::state().files["count.out"].bytes, c.out->bytes);
  } else {
    EXPECT_EQ(fake::state().files.count("count.out"), 0u);
  }
  EXPECT_EQ(fake::state().open_handles, 0);
  EXPECT_LE(fake::state().most_open, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, CensusFileFailure,
    testing::Values(FileFailure{"in_missing", std::nullopt, std::nullopt, 2},
                    FileFailure{"in_missing_out_kept", std::nullopt, file("9"), 2},
                    FileFailure{"in_held_elsewhere", file("12", false, true), file("9"), 5},
                    FileFailure{"in_a_directory", file("", true), std::nullopt, 5},
                    FileFailure{"out_read_only", file("12"), file("old", false, false, true), 5},
                    FileFailure{"out_held_elsewhere", file("12"), file("old", false, true), 5},
                    FileFailure{"out_a_directory", file("12"), file("", true), 5}),
    [](const auto& info) { return std::string(info.param.name); });

// count.out is opened only after count.in has been closed.
TEST(CensusFileFailure, CountOutIsOpenedAfterCountInIsClosed) {
  fake::reset();
  fake::state().files["count.in"].bytes = "12\r\n";
  fake::state().files["count.out"] = file("old", false, false, true);
  EXPECT_EQ(fake::whole_run(), 5u);
  EXPECT_EQ(fake::state().log, (std::vector<std::string>{"open count.in r", "read count.in " + std::to_string(block) + " -> 4",
                                                         "close count.in", "open count.out w"}));
}

// A read that fails during the scan surfaces at the check after the close,
// which did nothing: count.in stays open and count.out untouched.
TEST(CensusFileFailure, AFailedReadStopsWithTheMappedError) {
  fake::reset();
  fake::state().files["count.in"].bytes = std::string(300, '1');
  fake::state().files["count.out"].bytes = "old";
  fake::fail_call(3, 30);  // the open, the first read, then a read fault
  EXPECT_EQ(fake::whole_run(), 161u);
  EXPECT_EQ(fake::state().files["count.out"].bytes, "old");
  EXPECT_EQ(fake::state().open_handles, 1);
}

// The digits never reach count.out, which was emptied by the open.
TEST(CensusFileFailure, AFailedWriteOfTheNumberStops101) {
  fake::reset();
  fake::state().files["count.in"].bytes = "12\r\n";
  fake::state().files["count.out"].bytes = "old";
  fake::fail_call(4, 112);  // count.in's open and read, count.out's open, then the write
  EXPECT_EQ(fake::whole_run(), 101u);
  EXPECT_EQ(fake::state().files["count.out"].bytes, "");
  EXPECT_EQ(fake::state().open_handles, 0);
}

// No real input holds 2^63 - 1 copies of a digit, so the tally is preset once
// the census has cleared it: the fake steps in as count.in is opened. Long
// lines of fives bring the tally to its limit inside the fast path's
// stride, over whole buffers carried on a counter's lanes: the overflow
// must come at the very digit that passes the limit, never earlier or later.
// Reads that come up short between whole buffers (as from a pipe) are
// counted apart from the carried ones.
struct TallyCase {
  const char* name;
  std::int64_t preset;
  std::size_t fives;  // the line
  std::uint32_t status;
  bool short_reads = false;  // every second read takes 200 bytes
};

class CensusTally : public testing::TestWithParam<TallyCase> {};

TEST_P(CensusTally, OverflowsOnlyPastTheLargestValue) {
  fake::reset();
  fake::state().files["count.in"].bytes = std::string(GetParam().fives, '5') + "\r\n";
  fake::state().files["count.out"].bytes = "old";
  for (std::size_t read = 0; GetParam().short_reads && read < 200; ++read)
    fake::state().read_sizes.push_back(read % 2 == 0 ? block : 200);
  fake::state().before_open = [](const std::string& name) {
    if (name == "count.in") MAS[5] = GetParam().preset;  // the slot of "5"
  };
  EXPECT_EQ(fake::whole_run(), GetParam().status);
  if (GetParam().status == 215) {
    EXPECT_EQ(fake::state().files["count.out"].bytes, "old");
    const auto report = report::parse(fake::state().output);
    ASSERT_TRUE(report) << fake::state().output;
    EXPECT_EQ(report->number, 215u);
  } else {
    EXPECT_EQ(fake::state().files["count.out"].bytes, "1");
    EXPECT_EQ(MAS[5], INT64_MAX);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Presets, CensusTally,
    testing::Values(TallyCase{"at_max", INT64_MAX, 1, 215}, TallyCase{"one_below_max", INT64_MAX - 1, 1, 0},
                    TallyCase{"a_buffer_below_max", INT64_MAX - block, block, 0},
                    TallyCase{"a_buffer_below_max_and_one_more", INT64_MAX - block, block + 1, 215},
                    TallyCase{"far_below_max_reaches_it", INT64_MAX - 100'000, 100'000, 0},
                    TallyCase{"far_below_max_passes_it", INT64_MAX - 100'000, 100'001, 215},
                    TallyCase{"many_buffers_below_max_passes_it", INT64_MAX - 8'000, 8'001, 215},
                    TallyCase{"a_few_buffers_below_max_reaches_it", INT64_MAX - 1'000, 1'000, 0},
                    TallyCase{"a_few_buffers_below_max_passes_it_long_before_the_end", INT64_MAX - 1'000, block * 40,
                              215},
                    // Carried over 15 and 31 buffers, the most the counters
                    // carry, with short reads among them.
                    TallyCase{"short_reads_pass_it", INT64_MAX - 20 * block, 55 * block, 215, true},
                    TallyCase{"short_reads_pass_it_further_on", INT64_MAX - 40 * block, 55 * block, 215, true},
                    TallyCase{"short_reads_reach_it", INT64_MAX - 40 * block, 40 * block, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Near the limit the scan's fast path (a block's run of digits at once) must
// give way to byte-by-byte counting in time: the tally of `digit` is preset
// to `room` below the largest value, and the line holds `length` bytes of
// `pattern` repeated. The run stops with 215 at exactly the byte where byte
// by byte the tally would pass the limit (`overflow_at`, counted from 1),
// or, with 0 there, counts the line with the tally at its limit or below.
struct NearTheLimit {
  const char* name;
  char digit;
  std::int64_t room;
  std::string pattern;
  std::size_t length;
  std::size_t overflow_at;
};

std::string repeated(const std::string& pattern, std::size_t length) {
  std::string line;
  while (line.size() < length) line += pattern;
  line.resize(length);
  return line;
}

// Where the plain path puts its error address: a one-byte line whose tally
// is already at its limit overflows at the first byte, fast path or not.
std::uint32_t plain_overflow_address() {
  fake::reset();
  fake::state().files["count.in"].bytes = "5";
  fake::state().before_open = [](const std::string& name) {
    if (name == "count.in") MAS[5] = INT64_MAX;
  };
  EXPECT_EQ(fake::whole_run(), 215u);
  const auto report = report::parse(fake::state().output);
  EXPECT_TRUE(report) << fake::state().output;
  return report ? report->address : 0;
}

class CensusNearTheLimit : public testing::TestWithParam<NearTheLimit> {};

TEST_P(CensusNearTheLimit, OverflowsAtTheSameByteAsByteByByte) {
  const NearTheLimit& c = GetParam();
  const std::uint32_t plain_address = plain_overflow_address();
  const std::size_t slot = static_cast<std::size_t>(c.digit - '0');
  const std::string line = repeated(c.pattern, c.length);
  std::int64_t occurrences = 0;
  for (const char byte : line) occurrences += byte == c.digit;

  fake::reset();
  // What follows the line end would push the tally over the limit.
  fake::state().files["count.in"].bytes = line + "\r\n" + std::string(block, c.digit);
  fake::state().files["count.out"].bytes = "old";
  fake::state().before_open = [&](const std::string& name) {
    if (name == "count.in") MAS[slot] = INT64_MAX - c.room;
  };
  const std::uint32_t status = fake::whole_run();

  if (c.overflow_at == 0) {
    EXPECT_EQ(status, 0u) << fake::state().output;
    EXPECT_EQ(MAS[slot], INT64_MAX - c.room + occurrences);
    std::set<char> distinct(line.begin(), line.end());
    distinct.insert(c.digit);  // its preset tally counts it even where the line does not
    EXPECT_EQ(fake::state().files["count.out"].bytes, std::to_string(distinct.size()));
    return;
  }
  EXPECT_EQ(status, 215u);
  const auto report = report::parse(fake::state().output);
  ASSERT_TRUE(report) << fake::state().output;
  EXPECT_EQ(report->number, 215u);
  EXPECT_EQ(report->address, plain_address) << "not where byte-by-byte counting stops";
  EXPECT_EQ(MAS[slot], INT64_MAX);
  EXPECT_EQ(SYM, c.digit);
  // Every read was a whole block; the last one's bytes are used up to F's position.
  const auto reads = std::count_if(fake::state().log.begin(), fake::state().log.end(),
                                   [](const std::string& entry) { return entry.rfind("read count.in", 0) == 0; });
  ASSERT_GT(reads, 0);
  EXPECT_EQ((static_cast<std::size_t>(reads) - 1) * block + F.position, c.overflow_at) << "bytes read";
  EXPECT_EQ(fake::state().files["count.out"].bytes, "old");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CensusNearTheLimit,
    testing::Values(
        // The limit reached at the last byte of the first block, by the fast path itself.
        NearTheLimit{"limit_at_the_end_of_block_1", '5', block, "5", block, 0},
        NearTheLimit{"past_the_limit_at_the_start_of_block_2", '5', block, "5", 2 * block, block + 1},
        // One short of a block's room: the first block goes byte by byte.
        NearTheLimit{"past_the_limit_at_the_end_of_block_1", '5', block - 1, "5", 2 * block, block},
        NearTheLimit{"limit_one_byte_before_the_end_of_block_1", '5', block - 1, "5", block - 1, 0},
        // The limit in the middle of the second block.
        NearTheLimit{"limit_in_the_middle_of_block_2", '5', block + 100, "5", block + 100, 0},
        NearTheLimit{"past_the_limit_in_the_middle_of_block_2", '5', block + 100, "5", 3 * block,
                     block + 101},
        // The limit at the last byte of the second block, and one byte before it.
        NearTheLimit{"limit_at_the_end_of_block_2", '5', 2 * block, "5", 2 * block, 0},
        NearTheLimit{"past_the_limit_at_the_start_of_block_3", '5', 2 * block, "5", 3 * block, 2 * block + 1},
        NearTheLimit{"past_the_limit_at_the_end_of_block_2", '5', 2 * block - 1, "5", 3 * block, 2 * block},
        // All ten digits in turn, the nines near their limit: the 301st nine
        // is byte 3010.
        NearTheLimit{"nines_among_all_digits_at_the_limit", '9', 300, "0123456789", 3009, 0},
        NearTheLimit{"nines_among_all_digits_past_the_limit", '9', 300, "0123456789", 4000, 3010},
        // Far from the limit: ten blocks at once, counted exactly.
        NearTheLimit{"ten_blocks_below_the_limit", '5', 11 * block, "5", 10 * block, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The digit counter is chosen, and the processor asked which it runs
// (widest_digit_counter()), only once the line has filled a whole block
// with digits: never for a short line, whatever follows it in the file, nor
// while reads come up short of a block. Each run chooses afresh, whatever a
// run before it in the same process chose (the fuzz target runs thousands).
struct ChoiceCase {
  const char* name;
  std::string input;
  bool chosen;
  std::uint32_t status = 0;
  std::vector<std::uint32_t> read_sizes = {};
};

class CensusCounterChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(CensusCounterChoice, OnlyOnceTheLineFillsABlockWithDigits) {
  fake::reset();
  fake::state().files["count.in"].bytes = std::string(3 * block, '7');
  ASSERT_EQ(fake::whole_run(), 0u);
  ASSERT_EQ(carried.counter, &widest_digit_counter()) << "a run before";

  fake::reset();
  fake::state().files["count.in"].bytes = GetParam().input;
  fake::state().read_sizes = GetParam().read_sizes;
  EXPECT_EQ(fake::whole_run(), GetParam().status) << fake::state().output;
  EXPECT_EQ(carried.counter, GetParam().chosen ? &widest_digit_counter() : &not_chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CensusCounterChoice,
    testing::Values(ChoiceCase{"eight_bytes", "31415926", false}, ChoiceCase{"empty", "", false},
                    ChoiceCase{"a_block_less_one_then_line_end", std::string(block - 1, '7') + "\r\n", false},
                    ChoiceCase{"a_block_less_one_at_end_of_file", std::string(block - 1, '7'), false},
                    ChoiceCase{"a_short_line_in_a_long_file", "5\r\n" + std::string(4 * block, '7'), false},
                    ChoiceCase{"a_bad_byte_ends_the_first_block", std::string(block - 1, '7') + "x", false, 201},
                    ChoiceCase{"a_block_then_line_end", std::string(block, '7') + "\r\n", true},
                    ChoiceCase{"a_block_at_end_of_file", std::string(block, '7'), true},
                    ChoiceCase{"a_block_then_a_bad_byte", std::string(block, '7') + "x", true, 201},
                    ChoiceCase{"reads_short_of_a_block", std::string(8 * block, '7') + "\n", false, 0,
                               std::vector<std::uint32_t>(16, 200)},
                    ChoiceCase{"whole_blocks_after_a_short_read",
                               std::string(8 * block, '7') + "\n", true, 0, {100, block, block}}),
    [](const auto& info) { return std::string(info.param.name); });

// The census's code as this executable's symbol table (ELF) shows it: the
// size of the function, and the offset from its start and the size of its
// cold part, `census() [clone .cold]`, if any: the paths GCC judged rarely
// taken (at -O3, the byte-by-byte path among them), which the linker places
// apart, among the other cold code.
struct CensusCode {
  std::uint64_t size = 0;
  std::int64_t cold_offset = 0;
  std::uint64_t cold_size = 0;
};
std::optional<CensusCode> census_in_the_symbol_table() {
  const std::optional<own_symbols::Symbol> census_symbol = own_symbols::find("_Z6censusv");
  if (!census_symbol) return std::nullopt;
  CensusCode code{census_symbol->size};
  if (const auto cold_symbol = own_symbols::find("_Z6censusv.cold")) {
    code.cold_offset = static_cast<std::int64_t>(cold_symbol->address - census_symbol->address);
    code.cold_size = cold_symbol->size;
  }
  return code;
}

// The report's first two lines point into the census, where it would have
// gone on; its third line to where the census returns to in the start-up.
// Here the start-up is whole_run().
TEST(CensusReport, AddressesLieInTheCensusAndItsCaller) {
  fake::reset();
  fake::state().files["count.in"].bytes = "1x";
  EXPECT_EQ(fake::whole_run(), 201u);
  const auto report = report::parse(fake::state().output);
  ASSERT_TRUE(report) << fake::state().output;
  const auto start_of = [](auto function) {
    return os::code_address(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(function)));
  };
  // Where the symbol table is at hand, exactly in the census or its cold
  // part; elsewhere within the census's first page.
  const std::optional<CensusCode> code = census_in_the_symbol_table();
  const std::uint32_t census_start = start_of(&census);
  const std::uint32_t offset = report->address - census_start;
  const bool in_the_census = offset > 0 && offset < (code ? code->size : 4096);
  const bool in_its_cold_part =
      code && report->address - static_cast<std::uint32_t>(census_start + code->cold_offset) < code->cold_size;
  EXPECT_TRUE(in_the_census || in_its_cold_part)
      << "the error address lies " << static_cast<std::int32_t>(offset) << " bytes from the census's start; "
      << (code ? "the census is " + std::to_string(code->size) + " bytes long, its cold part " +
                     std::to_string(code->cold_size) + " bytes at " + std::to_string(code->cold_offset)
               : std::string("no symbol table"));
  EXPECT_GT(report->census_return - start_of(&fake::whole_run), 0u);
  EXPECT_LT(report->census_return - start_of(&fake::whole_run), 1024u);
}

}  // namespace
