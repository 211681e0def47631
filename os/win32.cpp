// The OS services on Windows: each one is the Win32 call it is named after.
#include <cstdint>

#include "os/os.h"
#include "os/windows_api.h"

// The linker's symbol for the start of our own image, wherever it was loaded.
// Its name is the linker's, reserved to the implementation as it should be.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace os {

// The codes os.h names, as the system's headers define them.
static_assert(error_file_not_found == ERROR_FILE_NOT_FOUND);
static_assert(error_path_not_found == ERROR_PATH_NOT_FOUND);
static_assert(error_too_many_open_files == ERROR_TOO_MANY_OPEN_FILES);
static_assert(error_access_denied == ERROR_ACCESS_DENIED);
static_assert(error_invalid_handle == ERROR_INVALID_HANDLE);
static_assert(error_not_enough_memory == ERROR_NOT_ENOUGH_MEMORY);
static_assert(error_write_protect == ERROR_WRITE_PROTECT);
static_assert(error_gen_failure == ERROR_GEN_FAILURE);
static_assert(error_sharing_violation == ERROR_SHARING_VIOLATION);
static_assert(error_invalid_parameter == ERROR_INVALID_PARAMETER);
static_assert(error_broken_pipe == ERROR_BROKEN_PIPE);
static_assert(error_disk_full == ERROR_DISK_FULL);
static_assert(error_dir_not_empty == ERROR_DIR_NOT_EMPTY);
static_assert(error_already_exists == ERROR_ALREADY_EXISTS);
static_assert(error_filename_exced_range == ERROR_FILENAME_EXCED_RANGE);
static_assert(error_file_too_large == ERROR_FILE_TOO_LARGE);
static_assert(error_no_data == ERROR_NO_DATA);
static_assert(error_cant_resolve_filename == ERROR_CANT_RESOLVE_FILENAME);

namespace {

// Our handles are the system's, kept as integers.
// NOLINTNEXTLINE(performance-no-int-to-ptr)
HANDLE native(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

DWORD native_access(Access access) { return access == Access::read ? GENERIC_READ : GENERIC_WRITE; }

DWORD native_disposition(Disposition disposition) {
  return disposition == Disposition::open_existing ? OPEN_EXISTING : CREATE_ALWAYS;
}

DWORD native_std_handle(StdStream stream) {
  switch (stream) {
    case StdStream::input: return STD_INPUT_HANDLE;
    case StdStream::output: return STD_OUTPUT_HANDLE;
    case StdStream::error: return STD_ERROR_HANDLE;
  }
  return STD_ERROR_HANDLE;
}

#if defined(_WIN64)
// 64-bit addresses do not fit the report's 8 hex digits, so the report shows
// offsets from the image base (RVAs): `addr2line -e count.exe` takes them
// after adding the ImageBase that `objdump -p count.exe` shows.
std::uintptr_t report_base() { return 0; }
#else
// The 32-bit report shows addresses as the linker laid them out, which
// `addr2line -e count.exe` takes as they are. The loader may move the image
// (ASLR), and then Windows writes the new base into the header it maps, so the
// linked base cannot be read back at run time: the toolchain file pins it
// with --image-base and hands the same number to this file.
#ifndef COUNT_LINKED_IMAGE_BASE
#error "COUNT_LINKED_IMAGE_BASE must name the --image-base of the link (see cmake/mingw-i686.cmake)"
#endif
std::uintptr_t report_base() { return COUNT_LINKED_IMAGE_BASE; }
#endif

}  // namespace

Handle open_file(const char* name, Access access, Disposition disposition) {
  // Inheritable, and with no security descriptor of its own.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle = ::CreateFileA(name, native_access(access), /*dwShareMode=*/0, &inheritable,
                                native_disposition(disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return invalid_handle;
  return reinterpret_cast<Handle>(handle);
}

[[gnu::hot]] bool read_file(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* got) {
  DWORD count = 0;
  const BOOL ok = ::ReadFile(native(handle), buffer, size, &count, nullptr);
  *got = count;
  return ok != FALSE;
}

bool write_file(Handle handle, const void* buffer, std::uint32_t size, std::uint32_t* written) {
  DWORD count = 0;
  const BOOL ok = ::WriteFile(native(handle), buffer, size, &count, nullptr);
  *written = count;
  return ok != FALSE;
}

void close_handle(Handle handle) { ::CloseHandle(native(handle)); }

ErrorCode last_error() { return ::GetLastError(); }

// Windows needs nothing: its writes fail rather than kill the process.
void set_up_process() {}

Handle std_handle(StdStream stream) {
  return reinterpret_cast<Handle>(::GetStdHandle(native_std_handle(stream)));
}

FileType file_type(Handle handle) {
  switch (::GetFileType(native(handle))) {
    case FILE_TYPE_CHAR: return FileType::character;
    case FILE_TYPE_DISK: return FileType::disk;
    case FILE_TYPE_PIPE: return FileType::pipe;
    default: return FileType::unknown;
  }
}

void exit_process(std::uint32_t status) { ::ExitProcess(status); }

std::uint32_t code_address(const void* address) {
  const auto loaded_base = reinterpret_cast<std::uintptr_t>(&__ImageBase);
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) - loaded_base + report_base());
}

}  // namespace os
