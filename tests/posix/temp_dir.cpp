/*
 * Moves the process into a newly made directory before a test and back out after it, so put and
 * contents work on names relative to that directory.
 */
#include "tests/posix/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <system_error>

void InTempDir::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "count-posix-XXXXXX").string();
  // mkdtemp rewrites the X's in place, so pattern holds the real name only after this call.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir = pattern;
  previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
}

void InTempDir::TearDown() {
  std::error_code ignored;
  std::filesystem::current_path(previous, ignored);
  std::filesystem::remove_all(dir, ignored);
}

void InTempDir::put(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

std::string InTempDir::contents(const std::string& name) {
  std::ostringstream text;
  text << std::ifstream(name, std::ios::binary).rdbuf();
  return text.str();
}
