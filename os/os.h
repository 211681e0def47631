// The few operating-system services the program uses, in the vocabulary of
// the Win32 calls they stand for. os/win32.cpp forwards to the real API;
// os/posix.cpp renders the same behaviour on POSIX. Everything above this
// interface is the same on every platform.
#pragma once

#include <cstdint>

namespace os {

// An open file or standard stream. A failed open yields invalid_handle.
using Handle = std::intptr_t;
inline constexpr Handle invalid_handle = -1;

// A Win32 system error code. The POSIX layer translates errno into these
// codes, once, inside os/posix.cpp.
using ErrorCode = std::uint32_t;

// The codes the program meets by name, each named after the Win32 constant
// it stands for (error_file_not_found is ERROR_FILE_NOT_FOUND). os/win32.cpp
// checks every value against the system's own headers.
inline constexpr ErrorCode error_file_not_found = 2;
inline constexpr ErrorCode error_path_not_found = 3;
inline constexpr ErrorCode error_too_many_open_files = 4;
inline constexpr ErrorCode error_access_denied = 5;
inline constexpr ErrorCode error_invalid_handle = 6;
inline constexpr ErrorCode error_not_enough_memory = 8;
inline constexpr ErrorCode error_write_protect = 19;  // the first of the device errors, 19 to 31
inline constexpr ErrorCode error_gen_failure = 31;    // the last of them
inline constexpr ErrorCode error_sharing_violation = 32;
inline constexpr ErrorCode error_invalid_parameter = 87;
inline constexpr ErrorCode error_broken_pipe = 109;  // a read that fails so has reached the end of the data
inline constexpr ErrorCode error_disk_full = 112;
inline constexpr ErrorCode error_dir_not_empty = 145;
inline constexpr ErrorCode error_already_exists = 183;
inline constexpr ErrorCode error_filename_exced_range = 206;
inline constexpr ErrorCode error_file_too_large = 223;
inline constexpr ErrorCode error_no_data = 232;
inline constexpr ErrorCode error_cant_resolve_filename = 1921;

enum class Access { read, write };

// open_existing never creates; create_always creates the file or empties it.
enum class Disposition { open_existing, create_always };

enum class StdStream { input, output, error };

enum class FileType { unknown, disk, character, pipe };

// Opens `name` (relative to the current directory) for exclusive use: while
// the handle is open no other open of the file succeeds, and an open of a
// file that someone else holds fails with a sharing violation (32). The
// handle is inheritable. Returns invalid_handle on failure; last_error()
// then tells why.
Handle open_file(const char* name, Access access, Disposition disposition);

// One read of up to `size` bytes. True on success, with *got set (0 at the
// end of the file); false on failure, with last_error() set.
bool read_file(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* got);

// Whether read_file makes its system call in line (x86-64 Linux: see
// os/posix.cpp). If so, a function that reads once per pass of a loop goes
// in line into that loop, marked COUNT_AROUND_THE_READ, so that no return
// follows the system call; where the read is a call of the C library's or
// the system's, putting it in line only costs instructions (bench/README.md,
// "A return across the read").
//
// Not under a sanitizer that learns what a call wrote by intercepting the C
// library's read(): AddressSanitizer (GCC's macro, clang's feature), and
// clang's MemorySanitizer, ThreadSanitizer and HWASan. A system call of our
// own would pass each of them unseen (SanitizedRead, in the sanitize tree).
// UBSan intercepts no call and checks only the code it compiled, the same
// with the read in line or not. Nor for x32 (ILP32), whose operands would
// be 32 bits wide where the kernel reads 64.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_HWADDRESS__)
#define COUNT_CALLS_INTERCEPTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer) || __has_feature(hwaddress_sanitizer)
#define COUNT_CALLS_INTERCEPTED 1
#endif
#endif
#if defined(__linux__) && defined(__x86_64__) && !defined(__ILP32__) && !defined(COUNT_CALLS_INTERCEPTED)
#define COUNT_READ_IN_LINE 1
#define COUNT_AROUND_THE_READ gnu::always_inline
#else
#define COUNT_READ_IN_LINE 0
#define COUNT_AROUND_THE_READ gnu::hot
#endif

// One write of `size` bytes. True on success, with *written set, which may
// be less than `size`; false on failure, with last_error() set.
bool write_file(Handle handle, const void* buffer, std::uint32_t size, std::uint32_t* written);

// Releases the handle. The result is of no use to the caller and not given.
void close_handle(Handle handle);

// The error code of the last failed call above, as GetLastError() gives it.
ErrorCode last_error();

// Readies the process before anything else runs, where the platform needs
// it: on POSIX a write to a broken pipe or past the file-size limit must
// fail, as WriteFile does, instead of killing the process, and the standard
// streams the process was started without are found (std_handle). Reads
// and writes nothing.
void set_up_process();

// The process's standard handle, as the system gives it: nothing here tests
// it. For a stream the process was started without, each layer gives
//  - Win32: GetStdHandle's own answer, passed on: NULL, that is 0, for a
//    handle the process was not given (INVALID_HANDLE_VALUE, -1, should the
//    call itself fail);
//  - POSIX: invalid_handle for a descriptor that was closed when
//    set_up_process ran, and /dev/null has taken the descriptor, so that no
//    file opened later lands there and receives what was meant for the
//    stream;
//  - the tests' fake layer: invalid_handle, when a test closes the stream.
// A write to any of these fails and file_type says unknown, so a report
// meant for a closed standard output is lost, and the run ends as it would
// have (tests: OsLayer.ClosedStandardOutput and StandardStreams on POSIX,
// windows.no_std_handles).
Handle std_handle(StdStream stream);

FileType file_type(Handle handle);

// Ends the process with `status` as its exit code. Flushes nothing.
[[noreturn]] void exit_process(std::uint32_t status);

// The code address `address` as the error report shows it, in 32 bits and
// the same from run to run, whatever load address the system chose. On
// Linux and 32-bit Windows it is the address as linked, which the
// executable's symbol tools (addr2line, nm) take as it is. On 64-bit
// Windows, whose addresses do not fit in 32 bits, it is the offset from the
// image base: the tools need the ImageBase of the executable's header
// (`objdump -p`) added first.
std::uint32_t code_address(const void* address);

}  // namespace os
