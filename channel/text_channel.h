// The text file channel: a named file, opened for reading or for writing,
// used a byte or a number at a time through a buffer of its own.
//
// No operation returns an error. A failure is stored as the pending I/O
// result, and an operation that finds a result pending does nothing; the
// caller runs an I/O check where it needs one.
#pragma once

#include <cstdint>
#include <span>

#include "os/os.h"

struct TextChannel {
  // The buffer's size: each read of a file asks for one block, and a write
  // hands over at most one. The one place it is set: the digit counters,
  // the tests, the fuzz seeds, the benchmarks' floors and the black-box
  // runner all take it from here (CMakeLists.txt reads it for the programs
  // and scripts that are not C++).
  static constexpr std::uint32_t block_size = 256;
  // A file name is at most 255 bytes and its NUL.
  static constexpr std::uint32_t name_size = 256;

  enum class State : std::uint8_t { closed, input, output };

  os::Handle handle = os::invalid_handle;  // invalid_handle when none is held
  State state = State::closed;
  // Whether each line goes to the OS at its line end, as on a character
  // device such as a console: the standard channels ask the handle's type
  // at their first line end, since a run that writes no line (every
  // complete run) need not ask at all; the file channel writes no lines.
  enum class LineHandOver : std::uint8_t { at_flush, each_line, ask_at_first_line };
  LineHandOver line_hand_over = LineHandOver::at_flush;
  std::uint32_t position = 0;  // input: the next byte to hand out; output: bytes waiting
  std::uint32_t end = 0;       // input: the number of valid bytes in the buffer
  char name[name_size] = {};
  unsigned char buffer[block_size] = {};
};

// Byte 26 (Ctrl-Z) ends a line, as CR and LF do.
inline constexpr bool CTRLZMARKSEOF = true;

// Empties the whole channel and binds it to `name` (cut to 255 bytes). Does
// not touch the pending result.
void ASSIGN(TextChannel& channel, const char* name);

// Opens the named file for reading. Nothing is read yet.
void RESET(TextChannel& channel);

// True at the end of the line: the next byte is CR, LF or Ctrl-Z, or there
// is none (end of file, a failed read, or a result pending). Consumes
// nothing; refills the buffer when it is used up.
bool EOLN(TextChannel& channel);

// Hands out the next byte. Called after EOLN said false, so one is waiting.
char read_char(TextChannel& channel);

// On a channel open for input, the bytes that the next read_char calls would
// hand out without a refill, in order; otherwise none. Looking at them reads
// nothing and consumes nothing.
inline std::span<const unsigned char> waiting_input(const TextChannel& channel) {
  if (channel.state != TextChannel::State::input) return {};
  return {channel.buffer + channel.position, channel.end - channel.position};
}

// Hands out the first `count` waiting bytes at once, as that many read_char
// calls would. `count` is at most the number waiting.
inline void skip_input(TextChannel& channel, std::uint32_t count) { channel.position += count; }

// Hands any waiting output to the OS, then releases the file. A failed
// hand-over still releases it and leaves 101 pending.
void CLOSE(TextChannel& channel);

// Creates the named file, or empties it. Nothing is written yet.
void REWRITE(TextChannel& channel);

// Appends the decimal text of `value` ("-" for a negative one, no blanks).
void write_integer(TextChannel& channel, std::int32_t value);

// Appends `length` bytes of `text`, or a NUL-terminated text.
void write_text(TextChannel& channel, const char* text, std::uint32_t length);
void write_text(TextChannel& channel, const char* text);

// Appends CR LF; on a character device the line goes to the OS at once.
void write_line_end(TextChannel& channel);

// Hands any waiting output to the OS.
void flush(TextChannel& channel);
