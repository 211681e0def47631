// The census's state: the variables of census/census.h and the fast path's
// carried counts.
#include "census/census.h"
#include "census/fast_path.h"

std::int64_t MAS[10];
std::uint8_t I;
std::uint8_t KIL;
char SYM;
TextChannel F;
// Made at compile time (constinit), so its initialisation cannot throw.
// NOLINTNEXTLINE(cert-err58-cpp)
constinit Carried carried;
