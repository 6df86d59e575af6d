#include "convert/fix.h"

#include "kernels/kernels.h"
#include "text/control_bytes.h"

namespace texeol {

namespace {

enum class fix_step { GO_ON, FIX_OVER, WRITE_FAILED };

fix_step written(bool put) {
    return put ? fix_step::GO_ON : fix_step::WRITE_FAILED;
}

bool put_line_end(byte_stream& output, text_convention target) {
    return (target == CONVENTION_UNIX || put_byte(output, CR)) && put_byte(output, LF);
}

// ^^Z, TeX's notation for the ^Z byte, in place of one inside the text.
bool put_caret_z(byte_stream& output) {
    const unsigned char caret_z[] = {'^', '^', 'Z'};
    for (unsigned char byte : caret_z) {
        if (!put_byte(output, byte)) {
            return false;
        }
    }
    return true;
}

// Each step rewrites one byte just read, reading on and pushing back as far
// as its look-ahead needs. A read that fails in a look-ahead looks like the
// end of the file; the caller, who abandons the fix then, tells the two
// apart.
template <text_convention target>
fix_step fix_byte(byte_stream& input, byte_stream& output, int byte, fix_counts& counts) {
    switch (byte) {
        case CR: {
            int next = input.get_byte();
            bool pair = next == LF;
            if (!pair) {
                input.push_back(next);
            }
            if (!put_line_end(output, target)) {
                return fix_step::WRITE_FAILED;
            }
            if (!pair) {
                ++counts.lone_cr_made_line_end;
            } else if (target == CONVENTION_UNIX) {
                ++counts.crlf_made_lf;
            }
            return fix_step::GO_ON;
        }
        case LF:
            if (!put_line_end(output, target)) {
                return fix_step::WRITE_FAILED;
            }
            if (target == CONVENTION_DOS) {
                ++counts.lf_made_crlf;
            }
            return fix_step::GO_ON;
        case EOF_MARK: {
            int next = input.get_byte();
            if (next == END_OF_STREAM) {
                if (target == CONVENTION_UNIX) {
                    counts.final_eof_dropped = 1;
                    return fix_step::FIX_OVER;
                }
                return written(put_byte(output, EOF_MARK));
            }
            input.push_back(next);
            if (!put_caret_z(output)) {
                return fix_step::WRITE_FAILED;
            }
            ++counts.inner_eof_made_caret;
            return fix_step::GO_ON;
        }
        default: return written(put_byte(output, static_cast<unsigned char>(byte)));
    }
}

transform_end end_of(fix_step result) {
    return result == fix_step::WRITE_FAILED ? transform_end::WRITE_FAILED : transform_end::FINISHED;
}

template <text_convention target>
transform_end fix_bytes(byte_stream& input, byte_stream& output, fix_counts& counts) {
    for (int byte = input.get_byte(); byte != END_OF_STREAM; byte = input.get_byte()) {
        fix_step result = fix_byte<target>(input, output, byte, counts);
        if (result != fix_step::GO_ON) {
            return end_of(result);
        }
    }
    return transform_end::FINISHED;
}

// The DOS transform's kernel copies CR LF pairs and makes each LF that ends
// no pair CR LF; the Unix one makes each pair LF. Both stop at a lone CR
// and at a ^Z, and neither splits a line end across a full output buffer,
// which is what the fix needs of them: the step takes the byte they stop
// at. What they rewrote shows in how much longer or shorter the copy is.
template <text_convention target>
void count_copied(const copy_run& run, fix_counts& counts) {
    if (target == CONVENTION_UNIX) {
        counts.crlf_made_lf += run.read - run.written;
    } else {
        counts.lf_made_crlf += run.written - run.read;
    }
}

template <text_convention target>
transform_end fix_in_bulk(byte_stream& input, byte_stream& output, copy_kernel kernel,
                          fix_counts& counts) {
    for (;;) {
        copy_run run = kernel(input.read_cursor(), input.unread_count(), output.write_cursor(),
                              output.write_room());
        input.skip_unread(run.read);
        output.commit_written(run.written);
        count_copied<target>(run, counts);
        int byte = input.get_byte();
        if (byte == END_OF_STREAM) {
            return transform_end::FINISHED;
        }
        fix_step result = fix_byte<target>(input, output, byte, counts);
        if (result != fix_step::GO_ON) {
            return end_of(result);
        }
    }
}

}  // namespace

transform_end fix_text_bytewise(byte_stream& input, byte_stream& output, text_convention target,
                                fix_counts& counts) {
    return target == CONVENTION_UNIX ? fix_bytes<CONVENTION_UNIX>(input, output, counts)
                                     : fix_bytes<CONVENTION_DOS>(input, output, counts);
}

transform_end fix_text(byte_stream& input, byte_stream& output, text_convention target,
                       fix_counts& counts) {
    const bulk_kernels& kernels = chosen_kernels();
    copy_kernel kernel = target == CONVENTION_UNIX ? kernels.to_unix : kernels.to_dos;
    if (kernel == nullptr) {
        return fix_text_bytewise(input, output, target, counts);
    }
    return target == CONVENTION_UNIX ? fix_in_bulk<CONVENTION_UNIX>(input, output, kernel, counts)
                                     : fix_in_bulk<CONVENTION_DOS>(input, output, kernel, counts);
}

}  // namespace texeol
