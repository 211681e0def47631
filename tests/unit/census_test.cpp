// The whole run over the fake OS layer: what count.out and the exit status
// come to for a given count.in.
#include <gtest/gtest.h>

#include "tests/support/fake_os.h"
#include "tests/support/whole_run.h"

namespace {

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
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CensusResult,
    testing::Values(Case{"empty", "", "0"}, Case{"cr_first", "\r5", "0"}, Case{"lf_first", "\n5", "0"},
                    Case{"ctrlz_first", "\x1a" "5", "0"}, Case{"all_ten", "0123456789\r\n", "10"},
                    Case{"pairs", "112233\r\n", "3"}, Case{"five_nines", "99999", "1"},
                    Case{"ten_zeros_one", "00000000001", "2"}, Case{"second_line_ignored", "5\r\n7", "1"},
                    Case{"letters_after_line", "5\nabc", "1"}, Case{"ctrlz_ends_line", "3\x1a" "4", "1"},
                    Case{"long_line", std::string(100000, '7') + "12", "3"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
