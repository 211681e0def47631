#include "checks/stop.h"

#include "channel/standard.h"
#include "channel/text_channel.h"

namespace {

const void* census_return = nullptr;

// Filled once, when an error stop begins.
struct StopRecord {
  ErrorNumber number;
  const void* address;
} stop_record;

// "  $" or " at $" is followed by the address as 8 uppercase hex digits.
void write_address(TextChannel& channel, const void* address) {
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  std::uint32_t value = os::code_address(address);
  char text[8];
  for (int i = 7; i >= 0; --i, value >>= 4) text[i] = hex_digits[value & 0xF];
  write_text(channel, text, sizeof text);
}

void write_report(TextChannel& channel) {
  write_text(channel, "Runtime error ");
  write_integer(channel, stop_record.number);
  write_text(channel, " at $");
  write_address(channel, stop_record.address);
  write_line_end(channel);
  write_text(channel, "  $");
  write_address(channel, stop_record.address);
  write_line_end(channel);
  write_text(channel, "  $");
  write_address(channel, census_return);
  write_line_end(channel);
  write_line_end(channel);
}

}  // namespace

void note_census_return(const void* address) { census_return = address; }

std::uint8_t exit_status_for(ErrorNumber number) {
  const auto status = static_cast<std::uint8_t>(number & 0xFF);
  return status == 0 ? 255 : status;
}

// A report that cannot be written leaves 101 pending, which skips the rest
// of it; nothing reports that, and the exit status stays the one set here.
void error_stop(ErrorNumber number, const void* address) {
  stop_record = {number, address};
  const std::uint8_t status = exit_status_for(number);
  write_report(Output);
  flush_standard_channels();
  os::exit_process(status);
}

void normal_end() {
  flush_standard_channels();
  os::exit_process(0);
}
