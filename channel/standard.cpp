/*
 * Binds three static channels to the process's standard handles, with no file name involved; until
 * then they are closed, and flushing them does nothing.
 */
#include "channel/standard.h"

TextChannel Input;
TextChannel Output;
TextChannel StdErr;

namespace {

void open_standard(TextChannel& channel, os::StdStream stream, TextChannel::State state) {
  channel.handle = os::std_handle(stream);
  channel.state = state;
  // Equal position and end make the first input read refill; for output, zero means no bytes wait.
  channel.position = 0;
  channel.end = 0;
  if (state == TextChannel::State::output)
    channel.line_hand_over = TextChannel::LineHandOver::ask_at_first_line;
}

}  // namespace

void open_standard_channels() {
  open_standard(Input, os::StdStream::input, TextChannel::State::input);
  open_standard(Output, os::StdStream::output, TextChannel::State::output);
  open_standard(StdErr, os::StdStream::error, TextChannel::State::output);
}

void flush_standard_channels() {
  flush(Output);
  // If Output's write has just failed, the pending result makes this call return at once, and
  // StdErr keeps its bytes.
  flush(StdErr);
}
