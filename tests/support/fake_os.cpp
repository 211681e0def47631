/*
 * Stands in for the os functions with in-memory files, captured output and a call log, all in one
 * process-wide state that tests set up and inspect through state(). Opens, reads and writes share
 * one count of fallible calls, by which a single chosen call can be made to fail or write short. A
 * failing call leaves its code for last_error. reset must run before the first open_file, which
 * relies on the three standard-stream slots being there.
 */
#include "tests/support/fake_os.h"

#include <algorithm>
#include <cstring>

namespace fake {
namespace {

struct OpenFile {
  std::string name;
  bool writing = false;
  std::size_t position = 0;
  std::size_t reads = 0;
  bool open = false;
};

Os current;
std::vector<OpenFile> handles;  // a handle is an index; 0 to 2 are the standard streams
os::ErrorCode last = 0;

constexpr os::Handle output_handle = 1;

// Counts a fallible call; true when this is the one that meets the fault.
bool faulted_now(Fault kind) {
  // Counts even when the kind differs, so write_file can test for a short write against the same
  // number.
  ++current.fallible_calls;
  if (current.fault_hit || current.fallible_calls != current.fault_at || current.fault != kind) return false;
  current.fault_hit = true;
  return true;
}

bool is_file_handle(os::Handle handle) {
  return handle >= 3 && static_cast<std::size_t>(handle) < handles.size() && handles[handle].open;
}

}  // namespace

Os& state() { return current; }

void reset() {
  current = Os{};
  handles.assign(3, OpenFile{});
  last = 0;
}

void fail_call(int n, os::ErrorCode code) {
  // Counted from now: after 2 calls, n = 1 makes the 3rd fail. A fault fires once, as fault_hit
  // stays set until reset.
  current.fault_at = current.fallible_calls + n;
  current.fault = Fault::fail;
  current.fault_code = code;
}

void short_write_at(int n) {
  current.fault_at = current.fallible_calls + n;
  current.fault = Fault::short_;
}

}  // namespace fake

namespace os {

using fake::current;
using fake::handles;
using fake::is_file_handle;
using fake::output_handle;

Handle open_file(const char* name, Access access, Disposition disposition) {
  const bool writing = access == Access::write;
  current.log.push_back(std::string("open ") + name + (writing ? " w" : " r"));
  // Runs before the fault check and the lookup, so a file the hook adds or changes is seen by this
  // very open.
  if (current.before_open) current.before_open(name);
  if (fake::faulted_now(fake::Fault::fail)) {
    fake::last = current.fault_code;
    return invalid_handle;
  }
  auto found = current.files.find(name);
  const bool exists = found != current.files.end();
  bool held_here = std::any_of(handles.begin() + 3, handles.end(),
                               [&](const fake::OpenFile& f) { return f.open && f.name == name; });
  // The first match decides: a read-only file that is already open gives a sharing violation, not
  // access denied. Even two readers of one name conflict.
  ErrorCode refusal = 0;
  if (!exists && disposition == Disposition::open_existing) refusal = error_file_not_found;
  else if (exists && found->second.directory) refusal = error_access_denied;
  else if (held_here || (exists && found->second.held_elsewhere)) refusal = error_sharing_violation;
  else if (exists && writing && found->second.read_only) refusal = error_access_denied;
  if (refusal != 0) {
    fake::last = refusal;
    return invalid_handle;
  }
  if (disposition == Disposition::create_always) current.files[name].bytes.clear();
  // Slots are not reused, so a closed handle stays invalid instead of reaching a later file.
  handles.push_back(fake::OpenFile{name, writing, 0, 0, true});
  current.most_open = std::max(current.most_open, ++current.open_handles);
  return static_cast<Handle>(handles.size() - 1);
}

bool read_file(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* got) {
  *got = 0;
  if (fake::faulted_now(fake::Fault::fail)) {
    current.log.push_back("read failed");
    fake::last = current.fault_code;
    return false;
  }
  if (!is_file_handle(handle) || handles[handle].writing) {
    fake::last = 6;
    return false;
  }
  fake::OpenFile& file = handles[handle];
  const std::string& bytes = current.files[file.name].bytes;
  std::uint32_t most = size;
  // Caps this handle's reads in turn: with read_sizes {10}, a first read of 128 gets at most 10
  // bytes and the second is uncapped.
  if (file.reads < current.read_sizes.size()) most = std::min(most, current.read_sizes[file.reads]);
  ++file.reads;
  // The inner min keeps the subtraction from wrapping below zero; at the end of the file count is
  // 0 and the read still succeeds.
  const std::size_t count = std::min<std::size_t>(most, bytes.size() - std::min(file.position, bytes.size()));
  if (count != 0) std::memcpy(buffer, bytes.data() + file.position, count);
  file.position += count;
  *got = static_cast<std::uint32_t>(count);
  current.log.push_back("read " + file.name + " " + std::to_string(size) + " -> " + std::to_string(count));
  return true;
}

bool write_file(Handle handle, const void* buffer, std::uint32_t size, std::uint32_t* written) {
  *written = 0;
  if (fake::faulted_now(fake::Fault::fail)) {
    current.log.push_back("write failed");
    fake::last = current.fault_code;
    return false;
  }
  std::uint32_t count = size;
  // faulted_now has already counted this call, so the number is compared without another
  // increment. A short write of 10 bytes stores 9 and still returns true.
  if (current.fault == fake::Fault::short_ && !current.fault_hit && current.fallible_calls == current.fault_at) {
    current.fault_hit = true;
    count = size == 0 ? 0 : size - 1;
  }
  const std::string bytes(static_cast<const char*>(buffer), count);
  if (handle == output_handle && current.output_valid) {
    current.output += bytes;
    current.output_writes.push_back(bytes);
  } else if (is_file_handle(handle) && handles[handle].writing) {
    current.files[handles[handle].name].bytes += bytes;
    current.log.push_back("write " + handles[handle].name + " " + std::to_string(size) + " -> " +
                          std::to_string(count));
  } else {
    fake::last = 6;
    return false;
  }
  *written = count;
  return true;
}

void close_handle(Handle handle) {
  // A second close changes nothing, which keeps open_handles right.
  if (!is_file_handle(handle)) return;
  current.log.push_back("close " + handles[handle].name);
  handles[handle].open = false;
  --current.open_handles;
}

// Successful calls do not clear the code, so it means something only straight after a failure.
ErrorCode last_error() { return fake::last; }

void set_up_process() {}

Handle std_handle(StdStream stream) {
  if (stream == StdStream::output) return current.output_valid ? output_handle : invalid_handle;
  return stream == StdStream::input ? 0 : 2;
}

FileType file_type(Handle handle) {
  return handle == output_handle && current.output_valid ? current.output_type : FileType::unknown;
}

// Throwing unwinds to the test, which can then inspect the state.
void exit_process(std::uint32_t status) { throw fake::Exit{status}; }

std::uint32_t code_address(const void* address) {
  // Keeps the low 32 bits: 0x100401000 becomes 0x401000.
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
}

}  // namespace os
