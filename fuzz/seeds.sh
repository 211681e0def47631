#!/usr/bin/env bash
# Writes the seed corpus, fuzz/corpus/seed-*: one small input per edge case
# of the run. Each input is an 8-byte header (see scenario.h) and count.in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus="$root/fuzz/corpus"
# The channel's block size, from the one place it is set.
block=$(sed -n 's/.*block_size = \([0-9]*\);.*/\1/p' "$root/channel/text_channel.h")
[ -n "$block" ] || { echo "seeds.sh: no block_size in channel/text_channel.h" >&2; exit 1; }
# A read size is one byte of the header (1 to 256): half a block must fit.
[ "$block" -le 512 ] || { echo "seeds.sh: a block of $block bytes cannot be split in two encodable reads" >&2; exit 1; }
# The longest input the fuzzer makes: every seed must fit.
max_len=$(sed -n 's/^set(fuzz_max_len \([0-9]*\))$/\1/p' "$root/fuzz/CMakeLists.txt")
[ -n "$max_len" ] || { echo "seeds.sh: no fuzz_max_len in fuzz/CMakeLists.txt" >&2; exit 1; }
mkdir -p "$corpus"
rm -f "$corpus"/seed-*

bytes() { for b in "$@"; do printf "\\x$(printf %02x "$b")"; done; }

# header CALL CODE FLAGS [READ_SIZE...]: flags as in scenario.h; a read
# size is the most bytes one read returns (1 to 256). The digit counter is
# $counter's (0, the build's own, unless set for the call).
counter=0
header() {
  local call=$1 code=$2 flags=$3
  shift 3
  bytes $((call & 255)) $((call >> 8 & 255)) \
        $((code & 255)) $((code >> 8 & 255)) $((code >> 16 & 255)) $((code >> 24 & 255)) \
        "$flags" $(($# | counter << 4))
  for size in "$@"; do bytes $((size - 1)); done
}

digits() { local n=$1; for ((i = 0; i < n; ++i)); do printf %d $((i * 7 % 10)); done; }

# Bits of the flags byte.
short=1 console=2 disk=4 closed=6 repeat=64 old_out=128
in_missing=8 in_held=16 in_directory=24 out_read_only=32 out_directory=40 out_held=48

seed() { local name=$1; shift; "$@" > "$corpus/seed-$name"; }
plain() { header 0 0 $old_out; printf "$1"; }  # count.out holds old content

: > "$corpus/seed-empty"
seed cr_first plain '\r5'
seed lf_first plain '\n5'
seed ctrlz_first plain '\x1a5'
seed ctrlz_inside plain '3\x1a4'
seed ten_digits plain '0123456789\r\n'
seed pairs plain '112233\r\n'
seed second_line_ignored plain '5\r\n7abc'
seed no_line_end plain '99999'
seed letter plain '12a3\r\n'
seed slash_and_colon plain '0/:9'
seed byte_order_mark plain '\xef\xbb\xbf1'
{ header 0 0 0; digits "$block"; printf a; } > "$corpus/seed-letter_first_in_block_2"
{ header 0 0 0; digits "$block"; printf '\r7x'; } > "$corpus/seed-cr_first_in_block_2"
{ header 0 0 $repeat 1; digits 300; printf '\r\n'; } > "$corpus/seed-one_byte_reads"
{ header 0 0 $repeat $((block / 2)) $((block - block / 2)); digits 600; } > "$corpus/seed-reads_end_on_a_block"
{ header 0 0 0 3 1 255; digits 270; printf 'z'; } > "$corpus/seed-short_reads"
seed in_missing header 0 0 $in_missing
seed in_held header 0 0 $in_held
seed in_directory header 0 0 $in_directory
{ header 0 0 $out_read_only; printf 7; } > "$corpus/seed-out_read_only"
{ header 0 0 $out_directory; printf 7; } > "$corpus/seed-out_directory"
{ header 0 0 $out_held; printf 7; } > "$corpus/seed-out_held"
# Faults: call 1 opens count.in, calls 2.. read it (the last read of a file
# without a line end finds its end), then count.out is opened
# and written, or the report is written.
{ header 1 2 $old_out; printf 12; } > "$corpus/seed-open_fails_2"
{ header 1 300 0; printf 12; } > "$corpus/seed-open_fails_300"
{ header 1 512 $console; printf 12; } > "$corpus/seed-open_fails_512"
{ header 1 0 $disk; printf 12; } > "$corpus/seed-open_fails_0"
# An OS code that is an error number of the census's own: 201, not a bad byte.
{ header 1 201 0; printf 12; } > "$corpus/seed-open_fails_201"
{ header 2 30 $old_out; printf 12; } > "$corpus/seed-read_fails"
{ header 3 23 0; digits 300; } > "$corpus/seed-second_read_fails"
{ header 3 109 0 5; digits 20; } > "$corpus/seed-read_broken_pipe"
{ header 4 183 $old_out; printf 5; } > "$corpus/seed-create_fails_183"
{ header 5 112 $old_out; printf 12; } > "$corpus/seed-write_fails"
{ header 5 0 $short; printf '0123456789'; } > "$corpus/seed-short_write_of_10"
{ header 4 232 $console; printf 'x'; } > "$corpus/seed-report_line_fails"
{ header 3 0 $((short | disk)); printf 'x'; } > "$corpus/seed-report_short"
{ header 0 0 $closed; printf -- '-1'; } > "$corpus/seed-closed_std_out"

# Lines long enough for a digit counter's lanes to fill: the census takes
# whole buffers of digits onto them and empties them into its tallies after
# 255 / (bytes a lane sees of a buffer) buffers, in the middle of the line
# (census/fast_path.cpp). Each counter by name, with the bytes a lane sees:
# one in each vector of a block, 32 or 16 bytes wide, or for the scalar one
# in each 32-byte group. A counter this build or CPU cannot use stands for
# the build's own. Full blocks; and reads of 32 bytes, which every counter
# takes whole as well, so the lanes fill after fewer bytes. The census
# chooses its counter only once the line has filled a whole block with
# digits, which it counts one by one: reads of 32 bytes from the start
# never do, and are counted one by one throughout; after a whole block they
# go onto the lanes (14 reads of 32 bytes, then a block, over and over: a
# header holds 15 read sizes).
short_reads_after_a_block() {
  local runs=$1 length=0
  for ((run = 0; run < runs; ++run)); do length=$((length + (run % 15 == 0 ? block : 32))); done
  echo $((length + 5))
}
for named in by_32:3:32 by_16:1:16 scalar:2:32; do
  IFS=: read -r name number width <<<"$named"
  fill=$((255 / (block / width)))
  { counter=$number header 0 0 0; digits $(((fill + 2) * block + 5)); printf '\r\n7x'; } > "$corpus/seed-lanes_fill_$name"
  { counter=$number header 0 0 $repeat 32; digits $(((fill + 2) * 32 + 5)); } > "$corpus/seed-lanes_fill_${name}_32_byte_reads"
  { counter=$number header 0 0 $repeat "$block" $(for ((i = 0; i < 14; ++i)); do echo 32; done)
    digits "$(short_reads_after_a_block $((fill + 3)))"; } > "$corpus/seed-lanes_fill_${name}_32_byte_reads_after_a_block"
done

for seed in "$corpus"/seed-*; do
  [ "$(wc -c <"$seed")" -le "$max_len" ] || { echo "seeds.sh: $seed is longer than fuzz_max_len" >&2; exit 1; }
done
