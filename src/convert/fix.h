// The fix: a rewrite that leaves clean text of one convention, whatever
// mix of line ends and ^Z bytes the file had. Every CR LF pair, every CR not
// followed by LF and every LF becomes the convention's line end; a ^Z before
// the end becomes ^^Z, TeX's notation for that character; a ^Z that ends
// the file is dropped from Unix text and stays in DOS text, and none is
// ever added; every other byte stays. Fixing the result again changes
// nothing.
#pragma once

#include <cstdint>

#include "convert/convert.h"
#include "platform/io/byte_stream.h"
#include "settings/run_settings.h"

namespace texeol {

// Reads `input` to its end and writes its fixed text through put_byte(),
// adding what it rewrote to `counts`. Runs of ordinary bytes and line ends
// are copied in bulk by the chosen kernel; every byte written, every point
// at which a full output buffer is written and the counts at a failed
// write are what the byte-at-a-time form gives. Nothing is reported: the
// check before a fix has said what the file holds. A read that fails ends
// the fix as the end of the file would; input.read_failed() tells.
transform_end fix_text(byte_stream& input, byte_stream& output, text_convention target,
                       fix_counts& counts);

// The same, one byte at a time: the reference for every kernel.
transform_end fix_text_bytewise(byte_stream& input, byte_stream& output, text_convention target,
                                fix_counts& counts);

}  // namespace texeol
