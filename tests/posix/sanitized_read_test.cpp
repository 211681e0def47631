// In a tree under AddressSanitizer (tests/posix/CMakeLists.txt builds this
// file there alone): a read through the OS layer that writes past its
// buffer is reported, as the C library's read() with the same arguments is.
// The sanitizer learns what a read wrote only by intercepting read(), so
// here the layer must call it rather than make the system call in line
// (os/os.h, COUNT_READ_IN_LINE).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "os/os.h"

namespace {

constexpr std::uint32_t too_long = 32;

// A buffer of half the read's size, alone in its frame, so that what the
// read writes past it lands in the sanitizer's guard bytes and nowhere else.
[[gnu::noinline]] void read_into_too_small_buffer(os::Handle handle) {
  char buffer[too_long / 2];
  std::uint32_t got = 0;
  (void)os::read_file(handle, buffer, too_long, &got);
}

TEST(SanitizedRead, AReadPastItsBufferIsReported) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string bytes(too_long, '7');
  ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // The write is the read's: the report names the bytes the read wrote.
  EXPECT_DEATH(read_into_too_small_buffer(ends[0]),
               "AddressSanitizer: stack-buffer-overflow.*WRITE of size " + std::to_string(too_long));
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
