/*
 * Implements the os calls over two in-memory files, so a whole run can repeat inside one process.
 * set_input points count.in at the caller's bytes, read_file copies onward from a shared position,
 * and write_file gathers count.out in a small array that output() exposes. The state is global, so
 * runs must follow one another, not overlap.
 */
#include "bench/memory_os.h"

#include <algorithm>
#include <cstring>

#include "os/os.h"

namespace memory_os {
namespace {

constexpr os::Handle input_handle = 3;
constexpr os::Handle output_handle = 4;
constexpr os::ErrorCode error_file_not_found = 2;
constexpr os::ErrorCode error_invalid_handle = 6;

std::string_view input;
std::size_t input_position = 0;
char written[16];
std::size_t written_length = 0;
os::ErrorCode last = 0;

}  // namespace

void set_input(std::string_view bytes) {
  input = bytes;
  input_position = 0;
  written_length = 0;
}

std::string_view output() { return {written, written_length}; }

}  // namespace memory_os

namespace os {

using namespace memory_os;

// The name alone decides: access and disposition are ignored, and opening count.out empties it.
Handle open_file(const char* name, Access, Disposition) {
  if (std::strcmp(name, "count.in") == 0) {
    input_position = 0;
    return input_handle;
  }
  if (std::strcmp(name, "count.out") == 0) {
    written_length = 0;
    return output_handle;
  }
  last = error_file_not_found;
  return invalid_handle;
}

bool read_file(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* got) {
  if (handle != input_handle) {
    *got = 0;
    last = error_invalid_handle;
    return false;
  }
  // The position never passes the input's size, so the subtraction cannot wrap. Ten bytes read in
  // fours give 4, 4, 2, then 0, still with true: that is end of file.
  const std::size_t count = std::min<std::size_t>(size, input.size() - input_position);
  std::memcpy(buffer, input.data() + input_position, count);
  input_position += count;
  *got = static_cast<std::uint32_t>(count);
  return true;
}

bool write_file(Handle handle, const void* buffer, std::uint32_t size, std::uint32_t* written_now) {
  if (handle != output_handle) {  // the error report: swallowed
    *written_now = size;
    return true;
  }
  // Bytes past the sixteenth are dropped, and only the smaller *written_now tells the caller.
  const std::size_t count = std::min<std::size_t>(size, sizeof written - written_length);
  std::memcpy(written + written_length, buffer, count);
  written_length += count;
  *written_now = static_cast<std::uint32_t>(count);
  return true;
}

void close_handle(Handle) {}

ErrorCode last_error() { return last; }

void set_up_process() {}

// Kept apart from handles 3 and 4, so standard output never mixes into count.out.
Handle std_handle(StdStream stream) { return stream == StdStream::input ? 0 : stream == StdStream::output ? 1 : 2; }

FileType file_type(Handle) { return FileType::pipe; }

void exit_process(std::uint32_t status) { throw Exit{status}; }

std::uint32_t code_address(const void* address) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
}

}  // namespace os
