// This test program's own symbol table, read from its file as the symbol
// tools read it: where each function was linked, whatever address it was
// loaded at. ELF programs only (/proc/self/exe); elsewhere nothing is found.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#if defined(__ELF__)
#include <link.h>
#endif

namespace own_symbols {

struct Symbol {
  std::uint64_t address;  // as linked
  std::uint64_t size;
};

// The symbol of that name (as the table holds it: mangled), if the table is
// at hand and has it.
inline std::optional<Symbol> find(const char* name) {
#if defined(__ELF__)
  static const std::string image = [] {
    std::ifstream file("/proc/self/exe", std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }();
  const auto at = [&]<typename T>(T& into, std::uint64_t offset) {
    if (offset + sizeof into > image.size()) return false;
    std::memcpy(&into, image.data() + offset, sizeof into);
    return true;
  };
  ElfW(Ehdr) header;
  if (!at(header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
  for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
    ElfW(Shdr) symbols, names;
    if (!at(symbols, header.e_shoff + i * header.e_shentsize) || symbols.sh_type != SHT_SYMTAB ||
        !at(names, header.e_shoff + symbols.sh_link * header.e_shentsize))
      continue;
    for (std::uint64_t j = 0; j < symbols.sh_size / sizeof(ElfW(Sym)); ++j) {
      ElfW(Sym) symbol;
      if (!at(symbol, symbols.sh_offset + j * sizeof symbol) || symbol.st_name >= names.sh_size) continue;
      if (std::strcmp(image.c_str() + names.sh_offset + symbol.st_name, name) == 0)
        return Symbol{symbol.st_value, symbol.st_size};
    }
  }
#else
  (void)name;
#endif
  return std::nullopt;
}

}  // namespace own_symbols
