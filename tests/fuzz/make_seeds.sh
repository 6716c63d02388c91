#!/usr/bin/env bash
# Writes the seed inputs of tests/fuzz/corpus/ with the built programs: a few small inputs, their
# compressed files, damaged forms of them and edge headers; and, for the frame targets, frames
# written by the library (tests/fuzz/frame_seeds.cpp). Usage: make_seeds.sh BUILD_DIR (a build
# with tests: it holds zarvo-a, zarvo-b and tests/fuzz/zarvo_frame_seeds). Regression inputs of
# found faults are kept by hand beside the seeds; this script overwrites only the files it names.
set -euo pipefail
build=$(cd "${1:?usage: make_seeds.sh BUILD_DIR}" && pwd)
corpus="$(cd "$(dirname "$0")" && pwd)/corpus"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Raw inputs: empty, the smallest text, only 31s and 32s (every byte swapped in text mode),
# binary from its first byte, and text that runs past the 4096-byte first block with a high
# byte after it (text mode stays on).
mkdir -p "$corpus/roundtrip_a" "$corpus/roundtrip_b" "$corpus/decompress_a" "$corpus/decompress_b" "$corpus/header"
: >"$scratch/empty"
printf 'a b' >"$scratch/a-space-b"
printf '\x1f\x20\x20\x1f\x1f\x1f\x20\x20 \x1f' >"$scratch/only-31-32"
{ printf '\x80\xe9'; seq 0 255 | awk '{ printf "%c", $1 }'; printf 'binary tail'; } >"$scratch/high-first"
{ for i in $(seq 1 140); do printf 'line %d: the quick brown fox jumps over the lazy dog\n' "$i"; done
  printf '\xe9 after the first block\n'; } >"$scratch/text-past-block"
for input in empty a-space-b only-31-32 high-first text-past-block; do
  cp "$scratch/$input" "$corpus/roundtrip_a/$input"
  cp "$scratch/$input" "$corpus/roundtrip_b/$input"
done

# Compressed files of each program, and damaged copies of one: cut after the header, cut in
# half, one byte appended, one bit flipped, the size raised to the largest, and a file of the
# other program.
for profile in a b; do
  out="$corpus/decompress_$profile"
  for input in empty a-space-b only-31-32 high-first text-past-block; do
    "$build/zarvo-$profile" 0 "$scratch/$input" "$out/$input.zv" >/dev/null
  done
  "$build/zarvo-$profile" 2 "$scratch/a-space-b" "$out/a-space-b.option2.zv" >/dev/null
  "$build/zarvo-$profile" 9 "$scratch/a-space-b" "$out/a-space-b.option9.zv" >/dev/null
  sample="$out/text-past-block.zv"
  length=$(stat -c %s "$sample")
  head -c 8 "$sample" >"$out/text-past-block.header-only.zv"
  head -c $((length / 2)) "$sample" >"$out/text-past-block.cut-half.zv"
  { cat "$sample"; printf '\x00'; } >"$out/text-past-block.appended.zv"
  python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[40] ^= 0x10; sys.stdout.buffer.write(d)' \
    "$sample" >"$out/text-past-block.bit-flip.zv"
  { printf 'kZ\x03\x30\x7f\xff\xff\xff'; tail -c +9 "$sample"; } >"$out/text-past-block.size-max.zv"
done
cp "$corpus/decompress_b/text-past-block.zv" "$corpus/decompress_a/text-past-block.other-profile.zv"
cp "$corpus/decompress_a/text-past-block.zv" "$corpus/decompress_b/text-past-block.other-profile.zv"

# Headers: good ones at the size limits, and one for each rejecting step.
h="$corpus/header"
printf 'kZ\x03\x30\x00\x00\x00\x00' >"$h/good-size-0"
printf 'kZ\x03\x39\x7f\xff\xff\xff' >"$h/good-size-max"
printf 'kZ\x03\x35\x00\x0f\x42\x40trailing' >"$h/good-with-body"
: >"$h/empty"
printf 'kz\x03\x30\x00\x00\x00\x00' >"$h/bad-magic"
printf 'kZ\x02\x30\x00\x00\x00\x00' >"$h/bad-version"
printf 'kZ\x03\x2f\x00\x00\x00\x00' >"$h/bad-option-2f"
printf 'kZ\x03a\x00\x00\x00\x00' >"$h/bad-option-a"
printf 'kZ\x03' >"$h/cut-before-option"
printf 'kZ\x03\x30\x00\x00\x00' >"$h/cut-in-size"
printf 'kZ\x03\x30\x80\x00\x00\x00' >"$h/size-top-bit"

# Frames: empty, small, three blocks, three blocks of a few bytes each, profile B, two
# concatenated, cut inside a block, a byte after the footer, and a plain stream; the same seeds
# for the whole and the pushed reader, and for the records targets after their control bytes.
mkdir -p "$corpus/frame_decode" "$corpus/frame_incremental" "$corpus/frame_records" "$corpus/frame_stream"
"$build/tests/fuzz/zarvo_frame_seeds" "$corpus/frame_decode"
"$build/tests/fuzz/zarvo_frame_seeds" "$corpus/frame_incremental"
"$build/tests/fuzz/zarvo_frame_seeds" "$corpus/frame_records" records
"$build/tests/fuzz/zarvo_frame_seeds" "$corpus/frame_stream" records

# Call sequences of the push objects (tests/fuzz/push_contract.cpp reads them). The first byte
# sets the profile (bit 0), the threads (bit 1), the block size (bit 2: 4096 or 8192) and the
# data's seed (bits 3-7); then each call is a byte, bit 0 choosing the decoder, (byte >> 1) % 9
# the call: 0 create, 1-3 push, 4-5 finish, 6 reset, 7 free, 8 cancel from now on. A size is two
# bytes (00 nn: nn % 16; 40 nn: nn; 80+r nn: nn * 64 + r; c0 nn: the block size + nn - 128); a
# size of 0 is followed by a byte whose bit 0 passes a null pointer. A push takes the input size,
# then the room; a decoder's create takes the source's kind (0 a frame, 1 a byte changed, 2 cut,
# 3 more after it, 4 plain data), the data's size, a position, a byte mask and the decoder's
# choices.
p="$corpus/push_contract"
mkdir -p "$p"
# Encoder: 5000 bytes with room for 100, 3000 with none, then finish in rooms of 64 until done.
printf '\x10\x00\x02\x88\x4e\x40\x64\x02\xb8\x2e\x00\x00\x01\x08\x40\x40\x08\x40\x40\x08\xbf\xff' >"$p/encoder-small-rooms"
# Encoder (B, two threads, 8192-byte blocks): everything at once, finish twice, push after finish.
printf '\x17\x00\x02\xbf\xff\xbf\xff\x08\xbf\xff\x08\x00\x00\x01\x02\x40\x64\x40\x64\x08\xbf\xff' \
  >"$p/push-after-finish"
# Encoder: pushed, freed, created again and cancelled from its first push on.
printf '\x10\x00\x02\x88\x4e\x00\x00\x01\x0e\x00\x10\x02\x40\x64\x40\x64\x02\xb8\x2e\x40\x64\x08\xbf\xff' \
  >"$p/encoder-free-cancel"
# Decoder: a frame of 6000 bytes in pieces of 200 with room for 100, then finish.
printf '\x10\x01\x00\xb0\x5d\x00\x00\x00\x01%b\x09\xbf\xff' "$(printf '\\x03\\x40\\xc8\\x40\\x64%.0s' $(seq 12))" \
  >"$p/decoder-pieces"
# Decoder, all at once: a byte changed at 291; the frame cut at 291; plain data of the frame's
# profile; a second frame after the first, read after a reset.
push_all='\x03\xbf\xff\xbf\xff'
for source in '\x01:damaged' '\x02:cut' '\x04:plain' '\x03:concatenated'; do
  reset_and_push=''
  [ "${source#*:}" = concatenated ] && reset_and_push="\\x0d$push_all"
  printf "\\x10\\x01${source%%:*}\\xb0\\x5d\\x01\\x23\\x43\\x01$push_all$reset_and_push\\x09\\xbf\\xff" >"$p/decoder-${source#*:}"
done
