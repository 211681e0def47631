// run_moved PROGRAM: runs the Windows program PROGRAM with its image loaded
// at a base other than the one it was linked for, as Windows loads a
// DYNAMIC_BASE program on every boot; Wine 8 starts a program only at its
// linked base (tests/windows/report_addresses.py says what it does instead).
//
// Before PROGRAM is loaded, the range its header asks for is taken: by this
// program's own image where both were linked at the same base (the
// toolchain files pin one base for every executable of a tree), else by a
// reservation. The loader must then map PROGRAM elsewhere. What a loader
// does for the program it starts is done here, as Windows does it: the base
// relocations of PROGRAM's .reloc applied (Wine relocates a DLL, but leaves
// an executable loaded this way as it was linked), its imports bound (a
// loader binds those of a DLL only), each section given its protection,
// and its entry point called, the C runtime's start-up: its constructors,
// main, and its own exit with its own exit status. Its standard handles are
// this process's.
//
// Before the entry point runs, one line goes to standard error:
// "run_moved: linked at 0x..., loaded at 0x...\n". Exit status 125 (with a
// line on standard error) if PROGRAM could not be loaded elsewhere, or
// returned from its entry point.
#include <cstddef>
#include <cstdint>

#include "os/windows_api.h"

namespace {

const HANDLE error_stream = ::GetStdHandle(STD_ERROR_HANDLE);

void say(const char* text) {
  DWORD length = 0;
  while (text[length] != '\0') ++length;
  DWORD written = 0;
  ::WriteFile(error_stream, text, length, &written, nullptr);
}

int fail(const char* why) {
  say("run_moved: ");
  say(why);
  say("\n");
  return 125;
}

// "0x" and the number in lower-case hex digits, no leading zeros.
void say_hex(std::uintptr_t value) {
  char text[2 + 2 * sizeof value + 1];
  char* end = text + sizeof text - 1;
  *end = '\0';
  char* digit = end;
  do {
    *--digit = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  *--digit = 'x';
  *--digit = '0';
  say(digit);
}

// The linked base and size of PROGRAM's image, from its file's header.
bool linked_range(const char* program, std::uintptr_t* base, std::size_t* size) {
  const HANDLE file = ::CreateFileA(program, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  alignas(IMAGE_NT_HEADERS) unsigned char head[4096];
  DWORD got = 0;
  const bool read = ::ReadFile(file, head, sizeof head, &got, nullptr) != FALSE;
  ::CloseHandle(file);
  if (!read || got < sizeof(IMAGE_DOS_HEADER)) return false;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(head);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 ||
      static_cast<std::size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS) > got)
    return false;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(head + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC)
    return false;
  *base = static_cast<std::uintptr_t>(nt->OptionalHeader.ImageBase);
  *size = nt->OptionalHeader.SizeOfImage;
  return true;
}

IMAGE_NT_HEADERS* headers_of(unsigned char* base) {
  return reinterpret_cast<IMAGE_NT_HEADERS*>(base +
                                             reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
}

DWORD protection_of(DWORD characteristics) {
  const bool writes = (characteristics & IMAGE_SCN_MEM_WRITE) != 0;
  if ((characteristics & IMAGE_SCN_MEM_EXECUTE) != 0)
    return writes ? PAGE_EXECUTE_READWRITE : PAGE_EXECUTE_READ;
  return writes ? PAGE_READWRITE : PAGE_READONLY;
}

// Moves every address of the image at `base` that its .reloc lists by how
// far the image lies from the base its header names, and then names the
// new one there, as the loader does. The image is made writable for it,
// then each section gets the protection its header asks for.
bool relocate(unsigned char* base) {
  IMAGE_NT_HEADERS* nt = headers_of(base);
  const std::uintptr_t delta = reinterpret_cast<std::uintptr_t>(base) - nt->OptionalHeader.ImageBase;
  if (delta == 0) return true;  // the loader has done it
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
  if (directory.VirtualAddress == 0 || (nt->FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED) != 0)
    return false;  // it cannot be moved
  DWORD was = 0;
  if (::VirtualProtect(base, nt->OptionalHeader.SizeOfImage, PAGE_EXECUTE_READWRITE, &was) == FALSE)
    return false;
  const unsigned char* block = base + directory.VirtualAddress;
  const unsigned char* const end = block + directory.Size;
  while (block < end) {
    const auto* header = reinterpret_cast<const IMAGE_BASE_RELOCATION*>(block);
    if (header->SizeOfBlock < sizeof *header) return false;
    const auto* entry = reinterpret_cast<const WORD*>(header + 1);
    const auto* const last = reinterpret_cast<const WORD*>(block + header->SizeOfBlock);
    for (; entry < last; ++entry) {
      unsigned char* at = base + header->VirtualAddress + (*entry & 0xFFF);
      switch (*entry >> 12) {
        case IMAGE_REL_BASED_ABSOLUTE: break;  // padding
        case IMAGE_REL_BASED_HIGHLOW: *reinterpret_cast<DWORD*>(at) += static_cast<DWORD>(delta); break;
        case IMAGE_REL_BASED_DIR64: *reinterpret_cast<ULONGLONG*>(at) += delta; break;
        default: return false;  // a kind our linker does not write
      }
    }
    block += header->SizeOfBlock;
  }
  nt->OptionalHeader.ImageBase = reinterpret_cast<std::uintptr_t>(base);

  ::VirtualProtect(base, nt->OptionalHeader.SizeOfHeaders, PAGE_READONLY, &was);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if (section->Misc.VirtualSize == 0) continue;
    if (::VirtualProtect(base + section->VirtualAddress, section->Misc.VirtualSize,
                         protection_of(section->Characteristics), &was) == FALSE)
      return false;
  }
  return true;
}

// Binds every import of the image at `base`, by name or by ordinal.
bool bind_imports(unsigned char* base) {
  const IMAGE_NT_HEADERS* nt = headers_of(base);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return true;
  for (const auto* dll = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       dll->Name != 0; ++dll) {
    const HMODULE module = ::LoadLibraryA(reinterpret_cast<const char*>(base + dll->Name));
    if (module == nullptr) return false;
    const DWORD names_at = dll->OriginalFirstThunk != 0 ? dll->OriginalFirstThunk : dll->FirstThunk;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + names_at);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      const char* name =
          IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)
              // An ordinal goes to GetProcAddress as a pointer-sized number.
              // NOLINTNEXTLINE(performance-no-int-to-ptr)
              ? reinterpret_cast<const char*>(static_cast<std::uintptr_t>(IMAGE_ORDINAL(names->u1.Ordinal)))
              : reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
      const FARPROC function = ::GetProcAddress(module, name);
      if (function == nullptr) return false;
      DWORD was = 0;
      if (::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &was) == FALSE)
        return false;
      slots->u1.Function = reinterpret_cast<std::uintptr_t>(function);
      ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: run_moved PROGRAM");
  std::uintptr_t linked = 0;
  std::size_t size = 0;
  if (!linked_range(argv[1], &linked, &size)) return fail("cannot read the program's header");

  // Taken already if it is our own image's range; then this fails, as it must.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  ::VirtualAlloc(reinterpret_cast<void*>(linked), size, MEM_RESERVE, PAGE_NOACCESS);

  const HMODULE module = ::LoadLibraryExA(argv[1], nullptr, DONT_RESOLVE_DLL_REFERENCES);
  if (module == nullptr) return fail("the loader did not load the program");
  auto* base = reinterpret_cast<unsigned char*>(module);
  if (reinterpret_cast<std::uintptr_t>(base) == linked)
    return fail("the loader left the program at its base");
  if (!relocate(base)) return fail("cannot apply the program's base relocations");
  if (!bind_imports(base)) return fail("cannot bind the program's imports");

  say("run_moved: linked at ");
  say_hex(linked);
  say(", loaded at ");
  say_hex(reinterpret_cast<std::uintptr_t>(base));
  say("\n");

  using Entry = int (*)();
  const auto entry = reinterpret_cast<Entry>(base + headers_of(base)->OptionalHeader.AddressOfEntryPoint);
  entry();
  return fail("the program returned from its entry point");
}
