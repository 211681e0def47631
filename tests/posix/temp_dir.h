// Each test runs in a fresh temporary directory of its own, which is the
// current directory for its whole length and is removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class InTempDir : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates or replaces `name` with exactly `bytes`.
  static void put(const std::string& name, const std::string& bytes);
  // The whole content of `name`.
  static std::string contents(const std::string& name);

  std::filesystem::path dir;

 private:
  std::filesystem::path previous;
};
