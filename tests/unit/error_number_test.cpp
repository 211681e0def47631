// The one table that turns OS error codes into error numbers.
#include <gtest/gtest.h>

#include <string>

#include "checks/error_number.h"
#include "checks/io_result.h"
#include "tests/support/pending.h"

namespace {

struct Mapping {
  os::ErrorCode code;
  ErrorNumber number;
};

class ErrorMapping : public testing::TestWithParam<Mapping> {};

std::string code_name(const testing::TestParamInfo<Mapping>& info) {
  return "code_" + std::to_string(info.param.code);
}

TEST_P(ErrorMapping, GivesTheErrorNumber) {
  EXPECT_EQ(map_os_error(GetParam().code), GetParam().number) << "OS code " << GetParam().code;
}

TEST_P(ErrorMapping, RecordsItAsThePendingResult) {
  set_pending(error::none);
  record_os_failure(GetParam().code);
  EXPECT_EQ(pending(), GetParam().number);
  set_pending(error::none);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceErrors, ErrorMapping,
    testing::Values(Mapping{19, 150}, Mapping{20, 151}, Mapping{21, 152}, Mapping{22, 153}, Mapping{23, 154},
                    Mapping{24, 155}, Mapping{25, 156}, Mapping{26, 157}, Mapping{27, 158}, Mapping{28, 159},
                    Mapping{29, 160}, Mapping{30, 161}, Mapping{31, 162}),
    code_name);

INSTANTIATE_TEST_SUITE_P(AccessDenied, ErrorMapping,
                         testing::Values(Mapping{32, 5}, Mapping{145, 5}, Mapping{183, 5}),
    code_name);

// Every other code passes through, cut to its low 16 bits; the neighbours of
// the special codes show where the table's ranges end.
INSTANTIATE_TEST_SUITE_P(
    PassThrough, ErrorMapping,
    testing::Values(Mapping{1, 1}, Mapping{2, 2}, Mapping{3, 3}, Mapping{5, 5}, Mapping{18, 18}, Mapping{33, 33},
                    Mapping{109, 109}, Mapping{112, 112}, Mapping{144, 144}, Mapping{146, 146},
                    Mapping{182, 182}, Mapping{184, 184}, Mapping{300, 300}, Mapping{0xFFFF, 0xFFFF},
                    Mapping{0x10005, 5}, Mapping{0xFFFFFFFF, 0xFFFF},
                    // The table applies to the code as the OS gave it: this one is not 19.
                    Mapping{0x10013, 19}),
    code_name);

// A failure never reads as success: no code, or one whose low 16 bits are 0,
// becomes a general failure.
INSTANTIATE_TEST_SUITE_P(NeverZero, ErrorMapping,
                         testing::Values(Mapping{0, 162}, Mapping{0x10000, 162}, Mapping{0xFFFF0000, 162}),
    code_name);

}  // namespace
