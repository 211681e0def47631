// The error mapping (checks/error_number.cpp): each OS code of the shared
// table (tests/support/error_mapping_cases.h) gives its error number, both
// as map_os_error's result and as the pending result a failure records.
#include <gtest/gtest.h>

#include <string>

#include "checks/error_number.h"
#include "checks/io_result.h"
#include "tests/support/error_mapping_cases.h"
#include "tests/support/pending.h"

namespace {

class ErrorMapping : public testing::TestWithParam<error_mapping::Case> {};

std::string code_name(const testing::TestParamInfo<error_mapping::Case>& info) {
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

INSTANTIATE_TEST_SUITE_P(DeviceErrors, ErrorMapping, testing::ValuesIn(error_mapping::device_errors), code_name);
INSTANTIATE_TEST_SUITE_P(AccessDenied, ErrorMapping, testing::ValuesIn(error_mapping::access_denied), code_name);
INSTANTIATE_TEST_SUITE_P(PassThrough, ErrorMapping, testing::ValuesIn(error_mapping::pass_through), code_name);
INSTANTIATE_TEST_SUITE_P(NeverZero, ErrorMapping, testing::ValuesIn(error_mapping::never_zero), code_name);

}  // namespace
