// The text file channel over the fake OS layer: opening, the end-of-line
// test, refills at block boundaries, and what reaches the file when.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "channel/text_channel.h"
#include "checks/io_result.h"
#include "tests/support/pending.h"
#include "tests/support/fake_os.h"

namespace {

// The channel's buffer: each read asks for this much.
constexpr std::uint32_t block = TextChannel::block_size;

class Channel : public testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    set_pending(error::none);
  }
  void TearDown() override { set_pending(error::none); }

  fake::Os& os() { return fake::state(); }

  // A channel reading `bytes` from "in", each read giving at most the next
  // of `read_sizes`.
  void open_input(const std::string& bytes, std::vector<std::uint32_t> read_sizes = {}) {
    os().files["in"].bytes = bytes;
    os().read_sizes = std::move(read_sizes);
    ASSIGN(channel, "in");
    RESET(channel);
    ASSERT_EQ(pending(), error::none);
  }

  void open_output() {
    ASSIGN(channel, "out");
    REWRITE(channel);
    ASSERT_EQ(pending(), error::none);
  }

  // What the census does: read until EOLN says the line has ended.
  std::string read_line() {
    std::string line;
    while (!EOLN(channel)) line += read_char(channel);
    return line;
  }

  int logged(const std::string& prefix) {
    return static_cast<int>(std::count_if(os().log.begin(), os().log.end(), [&](const std::string& entry) {
      return entry.compare(0, prefix.size(), prefix) == 0;
    }));
  }

  TextChannel channel;
};

TEST_F(Channel, AssignEmptiesTheChannelAndCopiesTheName) {
  open_input("12345");
  ASSERT_FALSE(EOLN(channel));
  ASSIGN(channel, "b");
  EXPECT_EQ(channel.state, TextChannel::State::closed);
  EXPECT_EQ(channel.handle, os::invalid_handle);
  EXPECT_EQ(channel.position, 0u);
  EXPECT_EQ(channel.end, 0u);
  EXPECT_STREQ(channel.name, "b");  // nothing left of the longer name before
}

TEST_F(Channel, AssignCutsTheNameTo255Bytes) {
  const std::string long_name(300, 'n');
  ASSIGN(channel, long_name.c_str());
  EXPECT_EQ(std::string(channel.name), long_name.substr(0, 255));
  REWRITE(channel);
  EXPECT_EQ(os().log.front(), "open " + long_name.substr(0, 255) + " w");
}

TEST_F(Channel, AssignLeavesThePendingResultAlone) {
  set_pending(7);
  ASSIGN(channel, "in");
  EXPECT_EQ(pending(), 7);
}

enum class Open { reset, rewrite };

struct OpenFailure {
  const char* name;
  Open open;
  fake::File file;  // "f" as it stands before the open
  bool exists;
  os::ErrorCode injected;  // a fault on the open itself, when not 0
  ErrorNumber pending;
};

class FailedOpen : public Channel, public testing::WithParamInterface<OpenFailure> {};

TEST_P(FailedOpen, RecordsTheMappedErrorAndLeavesTheChannelClosed) {
  const OpenFailure& c = GetParam();
  if (c.exists) os().files["f"] = c.file;
  if (c.injected != 0) fake::fail_call(1, c.injected);
  ASSIGN(channel, "f");
  if (c.open == Open::reset)
    RESET(channel);
  else
    REWRITE(channel);
  EXPECT_EQ(pending(), c.pending);
  EXPECT_EQ(channel.state, TextChannel::State::closed);
  EXPECT_EQ(channel.handle, os::invalid_handle);
  EXPECT_EQ(os().open_handles, 0);
  if (c.exists) {
    EXPECT_EQ(os().files["f"].bytes, c.file.bytes);  // not emptied
  }
}

fake::File with(const char* bytes, bool directory, bool held_elsewhere, bool read_only) {
  return fake::File{bytes, directory, held_elsewhere, read_only};
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailedOpen,
    testing::Values(OpenFailure{"reset_missing", Open::reset, {}, false, 0, 2},
                    OpenFailure{"reset_directory", Open::reset, with("", true, false, false), true, 0, 5},
                    OpenFailure{"reset_held", Open::reset, with("12", false, true, false), true, 0, 5},
                    OpenFailure{"reset_os_300", Open::reset, with("12", false, false, false), true, 300, 300},
                    OpenFailure{"reset_os_no_code", Open::reset, with("12", false, false, false), true, 0x10000, 162},
                    OpenFailure{"rewrite_directory", Open::rewrite, with("", true, false, false), true, 0, 5},
                    OpenFailure{"rewrite_held", Open::rewrite, with("old", false, true, false), true, 0, 5},
                    OpenFailure{"rewrite_read_only", Open::rewrite, with("old", false, false, true), true, 0, 5},
                    OpenFailure{"rewrite_os_write_protect", Open::rewrite, {}, false, 19, 150}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Channel, APendingResultBlocksOpens) {
  os().files["f"].bytes = "12";
  ASSIGN(channel, "f");
  set_pending(7);
  RESET(channel);
  REWRITE(channel);
  EXPECT_EQ(logged("open"), 0);
  EXPECT_EQ(channel.state, TextChannel::State::closed);
  EXPECT_EQ(os().files["f"].bytes, "12");
  EXPECT_EQ(pending(), 7);
}

// With a result pending the line has ended: EOLN says so and read_char
// hands out Ctrl-Z, and neither reads the file that still has bytes.
TEST_F(Channel, APendingResultEndsTheLineWithoutARead) {
  open_input("12");
  set_pending(7);
  EXPECT_TRUE(EOLN(channel));
  EXPECT_EQ(read_char(channel), 26);
  EXPECT_EQ(logged("read"), 0);
  EXPECT_EQ(pending(), 7);
}

TEST_F(Channel, APendingResultBlocksWritesAndClose) {
  open_output();
  write_integer(channel, 12);
  set_pending(7);
  write_integer(channel, 34);
  write_text(channel, "56");
  CLOSE(channel);
  EXPECT_EQ(os().open_handles, 1);
  EXPECT_EQ(channel.state, TextChannel::State::output);
  EXPECT_EQ(os().files["out"].bytes, "");
  EXPECT_EQ(pending(), 7);
  // What was written before the result came is still waiting, and only that.
  set_pending(error::none);
  CLOSE(channel);
  EXPECT_EQ(os().files["out"].bytes, "12");
}

// The byte that finds the buffer full would hand it over, but a result
// pending comes first: no write, and the pending number stays, though the
// write would have failed and put 101 in its place.
TEST_F(Channel, APendingResultLeavesAFullBufferAlone) {
  open_output();
  write_text(channel, std::string(block, 'x').c_str(), block);
  set_pending(7);
  fake::fail_call(1, 112);
  write_text(channel, "y", 1);
  write_integer(channel, 5);
  write_line_end(channel);
  EXPECT_EQ(os().fallible_calls, 1) << "the open, and no write";
  EXPECT_EQ(logged("write"), 0);
  EXPECT_EQ(pending(), 7);
  EXPECT_EQ(channel.position, block);
  EXPECT_EQ(os().files["out"].bytes, "");
}

struct EolnCase {
  const char* name;
  std::string bytes;
  bool eoln;
};

class EolnOnFirstByte : public Channel, public testing::WithParamInterface<EolnCase> {};

TEST_P(EolnOnFirstByte, AnswersWithoutConsuming) {
  open_input(GetParam().bytes);
  EXPECT_EQ(EOLN(channel), GetParam().eoln);
  EXPECT_EQ(EOLN(channel), GetParam().eoln);
  if (!GetParam().bytes.empty()) {
    EXPECT_EQ(read_char(channel), GetParam().bytes[0]);
    EXPECT_EQ(logged("read"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Bytes, EolnOnFirstByte,
                         testing::Values(EolnCase{"cr", "\r5", true}, EolnCase{"lf", "\n5", true},
                                         EolnCase{"ctrl_z", "\x1a" "5", true}, EolnCase{"end_of_file", "", true},
                                         EolnCase{"digit", "5\r", false}, EolnCase{"letter", "a", false},
                                         EolnCase{"nul", std::string(1, '\0'), false},
                                         EolnCase{"tab", "\t", false}, EolnCase{"ctrl_y", "\x19", false},
                                         EolnCase{"escape", "\x1b", false}, EolnCase{"vertical_tab", "\v", false},
                                         EolnCase{"form_feed", "\f", false}, EolnCase{"byte_255", "\xff", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The waiting input is what read_char would hand out before the next
// refill, from wherever the reading stands; an output channel has none.
TEST_F(Channel, WaitingInputIsTheRestOfTheReadAndSkippingHandsItOut) {
  auto waiting = [this] {
    const std::span<const unsigned char> bytes = waiting_input(channel);
    return std::string(bytes.begin(), bytes.end());
  };
  open_input("12345\r\n", {4});
  EXPECT_EQ(waiting(), "");
  ASSERT_FALSE(EOLN(channel));
  EXPECT_EQ(waiting(), "1234");
  EXPECT_EQ(read_char(channel), '1');
  EXPECT_EQ(waiting(), "234");
  skip_input(channel, 2);
  EXPECT_EQ(waiting(), "4");
  EXPECT_EQ(read_char(channel), '4');
  EXPECT_EQ(waiting(), "");
  ASSERT_FALSE(EOLN(channel));
  EXPECT_EQ(waiting(), "5\r\n");
  EXPECT_EQ(logged("read"), 2);
  open_output();
  write_text(channel, "12");
  EXPECT_EQ(waiting(), "");
}

struct BlockCase {
  const char* name;
  std::size_t length;
  std::vector<std::uint32_t> read_sizes;
};

class Refill : public Channel, public testing::WithParamInterface<BlockCase> {};

// The stream comes through unbroken, and each read happens only when the
// bytes of the one before are used up: never a block ahead.
TEST_P(Refill, ReadsStrictlyInOrderAcrossBlocks) {
  std::string bytes;
  for (std::size_t i = 0; i < GetParam().length; ++i) bytes += static_cast<char>('0' + i % 10);
  open_input(bytes, GetParam().read_sizes);

  std::vector<std::size_t> block_ends;  // where each read's bytes end
  std::size_t covered = 0;
  for (std::size_t n = 0; covered < bytes.size(); ++n) {
    const std::size_t most = n < GetParam().read_sizes.size() ? GetParam().read_sizes[n] : block;
    covered = std::min(bytes.size(), covered + std::min<std::size_t>(most, block));
    block_ends.push_back(covered);
  }

  std::string line;
  while (!EOLN(channel)) {
    const auto reads_needed = static_cast<int>(
        std::upper_bound(block_ends.begin(), block_ends.end(), line.size()) - block_ends.begin() + 1);
    ASSERT_EQ(logged("read"), reads_needed) << "at byte " << line.size();
    line += read_char(channel);
  }
  EXPECT_EQ(line, bytes);
  EXPECT_EQ(logged("read"), static_cast<int>(block_ends.size()) + 1);  // and one that finds the end
  EXPECT_EQ(logged("read in " + std::to_string(block) + " "), logged("read"));  // every read asks for a whole block
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Refill,
    testing::Values(BlockCase{"whole_blocks", 2 * block + 188, {}}, BlockCase{"exactly_two_blocks", 2 * block, {}},
                    BlockCase{"one_byte_then_the_rest", 2 * block + 188, {1, block - 1, block}},
                    BlockCase{"ragged", 2 * block + 188, {3, block, 100, 7, 1}},
                    BlockCase{"byte_by_byte", block + 44, std::vector<std::uint32_t>(block + 44, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

struct LineEndCase {
  const char* name;
  std::string bytes;
  std::vector<std::uint32_t> read_sizes;
  std::string line;
};

class LineEndInANewBlock : public Channel, public testing::WithParamInterface<LineEndCase> {};

TEST_P(LineEndInANewBlock, IsFound) {
  open_input(GetParam().bytes, GetParam().read_sizes);
  EXPECT_EQ(read_line(), GetParam().line);
  EXPECT_EQ(read_char(channel), GetParam().bytes[GetParam().line.size()]);  // the line end, still there
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEndInANewBlock,
    testing::Values(LineEndCase{"cr_first_in_block_2", std::string(block, '7') + "\r99", {}, std::string(block, '7')},
                    LineEndCase{"lf_first_in_block_3", std::string(2 * block, '3') + "\n1", {},
                                std::string(2 * block, '3')},
                    LineEndCase{"ctrl_z_after_short_read", "123\x1a" "4", {3}, "123"},
                    LineEndCase{"cr_after_one_byte_reads", "12\r\n", {1, 1, 1}, "12"}),
    [](const auto& info) { return std::string(info.param.name); });

// A broken pipe is where the data ends, not a failure.
TEST_F(Channel, ABrokenPipeReadIsTheEndOfTheFile) {
  open_input("12345", {2});
  fake::fail_call(2, os::error_broken_pipe);  // the second read
  EXPECT_EQ(read_line(), "12");
  EXPECT_EQ(pending(), error::none);
  CLOSE(channel);
  EXPECT_EQ(os().open_handles, 0);
}

// A failed refill ends the line; the close that follows does nothing, so the
// file stays open and the error waits for the check after it.
TEST_F(Channel, AFailedRefillEndsTheLineAndBlocksTheClose) {
  open_input("12345", {2});
  fake::fail_call(2, 30);  // the second read: read fault
  EXPECT_EQ(read_line(), "12");
  EXPECT_EQ(pending(), 161);
  CLOSE(channel);
  EXPECT_EQ(logged("close"), 0);
  EXPECT_EQ(os().open_handles, 1);
  EXPECT_EQ(pending(), 161);
}

struct IntegerCase {
  std::int32_t value;
  const char* text;
};

class WriteInteger : public Channel, public testing::WithParamInterface<IntegerCase> {};

TEST_P(WriteInteger, FormsTheBareDecimalTextAndHandsItOverAtClose) {
  open_output();
  write_integer(channel, GetParam().value);
  EXPECT_EQ(os().files["out"].bytes, "");
  EXPECT_EQ(logged("write"), 0);
  CLOSE(channel);
  EXPECT_EQ(os().files["out"].bytes, GetParam().text);
  EXPECT_EQ(logged("write"), 1);
  EXPECT_EQ(pending(), error::none);
  EXPECT_EQ(os().open_handles, 0);
}

INSTANTIATE_TEST_SUITE_P(Values, WriteInteger,
                         testing::Values(IntegerCase{0, "0"}, IntegerCase{1, "1"}, IntegerCase{10, "10"},
                                         IntegerCase{-5, "-5"}, IntegerCase{-10, "-10"},
                                         IntegerCase{1000000, "1000000"}, IntegerCase{INT32_MAX, "2147483647"},
                                         IntegerCase{INT32_MIN, "-2147483648"}),
                         [](const auto& info) {
                           const std::string text = info.param.text;
                           return text[0] == '-' ? "minus_" + text.substr(1) : text;
                         });

struct HandOverFault {
  const char* name;
  fake::Fault fault;
  os::ErrorCode code;
  const char* left_in_file;
};

class FailedHandOver : public Channel, public testing::WithParamInterface<HandOverFault> {};

// Short or failed, the write at close gives 101, whatever the OS said, and
// the file is released all the same.
TEST_P(FailedHandOver, Gives101AfterReleasingTheFile) {
  os().files["out"].bytes = "old";
  open_output();
  write_integer(channel, 10);
  if (GetParam().fault == fake::Fault::short_)
    fake::short_write_at(1);
  else
    fake::fail_call(1, GetParam().code);
  CLOSE(channel);
  EXPECT_EQ(pending(), error::write_failed);
  EXPECT_EQ(os().open_handles, 0);
  EXPECT_EQ(os().log.back(), "close out");
  EXPECT_EQ(channel.state, TextChannel::State::closed);
  EXPECT_EQ(os().files["out"].bytes, GetParam().left_in_file);
  EXPECT_EQ(os().fallible_calls, 2) << "the open and one write, no retry";
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedHandOver,
                         testing::Values(HandOverFault{"short", fake::Fault::short_, 0, "1"},
                                         HandOverFault{"disk_full", fake::Fault::fail, 112, ""},
                                         HandOverFault{"access_denied", fake::Fault::fail, 5, ""},
                                         HandOverFault{"no_code", fake::Fault::fail, 0, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Channel, OutputHandsOverEachTimeTheBufferFills) {
  std::string text;
  for (std::uint32_t i = 0; i < 2 * block + 88; ++i) text += static_cast<char>('a' + i % 26);
  open_output();
  write_text(channel, text.c_str(), block);
  EXPECT_EQ(logged("write"), 0) << "a full buffer waits for the next byte";
  write_text(channel, text.c_str() + block, block + 88);
  EXPECT_EQ(os().files["out"].bytes, text.substr(0, 2 * block));
  CLOSE(channel);
  EXPECT_EQ(os().files["out"].bytes, text);
  const std::string whole_block = "write out " + std::to_string(block) + " -> " + std::to_string(block);
  EXPECT_EQ(os().log,
            (std::vector<std::string>{"open out w", whole_block, whole_block, "write out 88 -> 88", "close out"}));
}

TEST_F(Channel, AFailedHandOverOfAFullBufferDropsTheRest) {
  open_output();
  fake::fail_call(1, 112);
  write_text(channel, std::string(block + 44, 'x').c_str(), block + 44);
  EXPECT_EQ(pending(), error::write_failed);
  EXPECT_EQ(channel.position, 0u);
  EXPECT_EQ(os().files["out"].bytes, "");
}

}  // namespace
