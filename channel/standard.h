// The channels on the process's standard streams. Only Output carries
// anything: the error report.
#pragma once

#include "channel/text_channel.h"

extern TextChannel Input;
extern TextChannel Output;
extern TextChannel StdErr;

// Takes the three standard handles once, as they are, and opens a channel on
// each. Reads and writes nothing.
void open_standard_channels();

// Hands to the OS whatever the output channels hold.
void flush_standard_channels();
