#include "channel/text_channel.h"

#include "checks/io_result.h"

namespace {

constexpr char ctrl_z = 26;

bool result_pending() { return pending_io_result != error::none; }

void open(TextChannel& channel, TextChannel::State state, os::Access access, os::Disposition disposition) {
  channel.state = state;
  channel.position = 0;
  channel.end = 0;
  channel.handle = os::open_file(channel.name, access, disposition);
  if (channel.handle == os::invalid_handle) {
    record_os_failure(os::last_error());
    channel.state = TextChannel::State::closed;
  }
}

// One read of up to a buffer's worth, strictly in order: the next refill
// comes only when these bytes are used up. In line where it is called when
// the read is in line, so that on a long line no return follows the read's
// system call (os/os.h).
[[COUNT_AROUND_THE_READ]] inline void refill(TextChannel& channel) {
  std::uint32_t got = 0;
  channel.position = 0;
  channel.end = 0;
  if (!os::read_file(channel.handle, channel.buffer, sizeof channel.buffer, &got)) {
    const os::ErrorCode code = os::last_error();
    if (code != os::error_broken_pipe) record_os_failure(code);
    return;
  }
  channel.end = got;
}

// One write of exactly the waiting bytes. Short or failed, the bytes are
// dropped and 101 is pending, whatever the OS said: there is no retry.
void hand_over(TextChannel& channel) {
  if (channel.position == 0) return;
  std::uint32_t written = 0;
  const bool ok = os::write_file(channel.handle, channel.buffer, channel.position, &written);
  if (!ok || written != channel.position) pending_io_result = error::write_failed;
  channel.position = 0;
}

}  // namespace

void ASSIGN(TextChannel& channel, const char* name) {
  channel = TextChannel{};
  std::uint32_t length = 0;
  while (name[length] != '\0' && length < sizeof channel.name - 1) {
    channel.name[length] = name[length];
    ++length;
  }
}

void RESET(TextChannel& channel) {
  if (result_pending()) return;
  open(channel, TextChannel::State::input, os::Access::read, os::Disposition::open_existing);
}

void REWRITE(TextChannel& channel) {
  if (result_pending()) return;
  open(channel, TextChannel::State::output, os::Access::write, os::Disposition::create_always);
}

[[gnu::hot]] bool EOLN(TextChannel& channel) {
  if (result_pending()) return true;
  if (channel.position == channel.end) refill(channel);
  if (channel.position == channel.end) return true;
  const char next = static_cast<char>(channel.buffer[channel.position]);
  return next == '\r' || next == '\n' || (CTRLZMARKSEOF && next == ctrl_z);
}

char read_char(TextChannel& channel) {
  if (result_pending()) return ctrl_z;
  if (channel.position == channel.end) refill(channel);
  if (channel.position == channel.end) return ctrl_z;
  return static_cast<char>(channel.buffer[channel.position++]);
}

void CLOSE(TextChannel& channel) {
  if (result_pending() || channel.state == TextChannel::State::closed) return;
  if (channel.state == TextChannel::State::output) hand_over(channel);
  os::close_handle(channel.handle);
  channel.handle = os::invalid_handle;
  channel.state = TextChannel::State::closed;
  channel.position = 0;
  channel.end = 0;
}

void write_text(TextChannel& channel, const char* text, std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i) {
    // A result pending leaves even a full buffer alone: handing it over
    // would write to the file, and a failed write would put 101 in place
    // of the first failure.
    if (result_pending()) return;
    if (channel.position == sizeof channel.buffer) {
      hand_over(channel);
      if (result_pending()) return;  // the hand-over failed: the rest is dropped too
    }
    channel.buffer[channel.position++] = static_cast<unsigned char>(text[i]);
  }
}

void write_text(TextChannel& channel, const char* text) {
  std::uint32_t length = 0;
  while (text[length] != '\0') ++length;
  write_text(channel, text, length);
}

void write_integer(TextChannel& channel, std::int32_t value) {
  char text[11];  // "-2147483648"
  std::uint32_t start = sizeof text;
  // Work in unsigned arithmetic so that the most negative value has a magnitude.
  std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  do {
    text[--start] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) text[--start] = '-';
  write_text(channel, text + start, sizeof text - start);
}

void write_line_end(TextChannel& channel) {
  using enum TextChannel::LineHandOver;
  write_text(channel, "\r\n", 2);
  if (channel.line_hand_over == ask_at_first_line)
    channel.line_hand_over = os::file_type(channel.handle) == os::FileType::character ? each_line : at_flush;
  if (channel.line_hand_over == each_line) flush(channel);
}

void flush(TextChannel& channel) {
  if (result_pending() || channel.state != TextChannel::State::output) return;
  hand_over(channel);
}
