#include "convert/convert.h"
#include "kernels/kernels.h"
#include "report/reporter.h"
#include "text/control_bytes.h"

namespace texeol {

namespace {

constexpr unsigned char CARET = '^';

// What a step did with the byte it was given.
enum class step_result { GO_ON, TRANSFORM_OVER, WRITE_FAILED };

// A control byte that cannot stay as it is in DOS text is written as two
// carets and a letter: ^^Z, TeX's own notation for the ^Z byte, and ^^R
// in place of a solo CR.
bool put_caret_escape(byte_stream& output, unsigned char letter) {
    const unsigned char escape[] = {CARET, CARET, letter};
    for (unsigned char byte : escape) {
        if (!put_byte(output, byte)) {
            return false;
        }
    }
    return true;
}

bool put_crlf(byte_stream& output) {
    return put_byte(output, CR) && put_byte(output, LF);
}

step_result written(bool put) {
    return put ? step_result::GO_ON : step_result::WRITE_FAILED;
}

// A CR whose look-ahead met a failed read is no solo CR: the transform
// ends there without a word, and the conversion ends in its read error.
bool look_ahead_failed(const byte_stream& input, int next) {
    return next == END_OF_STREAM && input.read_failed();
}

// The offset of a byte read just before a look-ahead that met `next`.
std::int64_t offset_before_look_ahead(const byte_stream& input, int next) {
    return input.offset() - (next == END_OF_STREAM ? 1 : 2);
}

// Whether the ^Z just read is followed by more bytes: a ^Z that ends the
// file is no finding, though the DOS conversion rewrites it too.
bool eof_mark_is_inner(byte_stream& input) {
    int next = input.get_byte();
    input.push_back(next);
    return next != END_OF_STREAM;
}

// An LF, bare or the end of a pair, has just been read: a new line starts.
void count_line_end(pass_context& pass, const byte_stream& input) {
    ++pass.line_number;
    note_line_start(pass, input.offset());
}

// Each step rewrites one byte just read, reading on and pushing back as far
// as its look-ahead needs. A diagnostic is reported only once every byte
// written before it has been put.
step_result dos_step(file_context& file, byte_stream& input, byte_stream& output, int byte) {
    switch (byte) {
        case LF:
            if (!put_crlf(output)) {
                return step_result::WRITE_FAILED;
            }
            count_line_end(file.pass, input);
            return step_result::GO_ON;
        case CR: {
            int next = input.get_byte();
            if (next == LF) {
                if (!put_crlf(output)) {
                    return step_result::WRITE_FAILED;
                }
                count_line_end(file.pass, input);
                return step_result::GO_ON;
            }
            if (look_ahead_failed(input, next)) {
                return step_result::TRANSFORM_OVER;
            }
            report_control_byte(file, control_byte_kind::SOLO_CR,
                                offset_before_look_ahead(input, next));
            input.push_back(next);
            return written(put_caret_escape(output, 'R'));
        }
        case EOF_MARK: {
            if (!put_caret_escape(output, 'Z')) {
                return step_result::WRITE_FAILED;
            }
            std::int64_t offset = input.offset() - 1;
            report_control_byte(file,
                                eof_mark_is_inner(input) ? control_byte_kind::INNER_EOF_MARK
                                                         : control_byte_kind::FINAL_EOF_MARK,
                                offset);
            return step_result::GO_ON;
        }
        default: return written(put_byte(output, static_cast<unsigned char>(byte)));
    }
}

step_result unix_step(file_context& file, byte_stream& input, byte_stream& output, int byte) {
    switch (byte) {
        case CR: {
            int next = input.get_byte();
            if (next == LF) {
                if (!put_byte(output, LF)) {
                    return step_result::WRITE_FAILED;
                }
                count_line_end(file.pass, input);
                return step_result::GO_ON;
            }
            if (look_ahead_failed(input, next)) {
                return step_result::TRANSFORM_OVER;
            }
            if (!put_byte(output, CR)) {
                return step_result::WRITE_FAILED;
            }
            std::int64_t offset = offset_before_look_ahead(input, next);
            input.push_back(next);
            report_control_byte(file, control_byte_kind::SOLO_CR, offset);
            return step_result::GO_ON;
        }
        case EOF_MARK: {
            int next = input.get_byte();
            if (next == END_OF_STREAM) {
                // The ^Z that ends a DOS file has no place in Unix text.
                return step_result::TRANSFORM_OVER;
            }
            report_control_byte(file, control_byte_kind::INNER_EOF_MARK, input.offset() - 2);
            input.push_back(next);
            return written(put_byte(output, EOF_MARK));
        }
        case LF:
            // A bare LF ends a line too, so that every message names the
            // line its byte stands in, as the check's do.
            if (!put_byte(output, LF)) {
                return step_result::WRITE_FAILED;
            }
            count_line_end(file.pass, input);
            return step_result::GO_ON;
        default: return written(put_byte(output, static_cast<unsigned char>(byte)));
    }
}

using transform_step = step_result (*)(file_context&, byte_stream&, byte_stream&, int);

transform_end end_of(step_result result) {
    return result == step_result::WRITE_FAILED ? transform_end::WRITE_FAILED
                                               : transform_end::FINISHED;
}

// The step is a template argument so that it is inlined, not called through
// a pointer for every byte.
template <transform_step step>
step_result transform_bytes(file_context& file, byte_stream& input, byte_stream& output) {
    for (int byte = input.get_byte(); byte != END_OF_STREAM; byte = input.get_byte()) {
        step_result result = step(file, input, output, byte);
        if (result != step_result::GO_ON) {
            return result;
        }
    }
    return step_result::GO_ON;
}

// The kernel copies what it can between the two buffers; the byte it stops
// at goes through the step, whose put_byte() writes a full output buffer.
template <transform_step step>
step_result transform_in_bulk(file_context& file, byte_stream& input, byte_stream& output,
                              copy_kernel kernel) {
    pass_context& pass = file.pass;
    for (;;) {
        const unsigned char* bytes = input.read_cursor();
        std::int64_t offset = input.offset();
        copy_run run =
            kernel(bytes, input.unread_count(), output.write_cursor(), output.write_room());
        input.skip_unread(run.read);
        output.commit_written(run.written);
        pass.line_number += static_cast<std::int64_t>(run.line_ends);
        if (run.line_ends != 0 && pass.keeps_columns) {
            note_line_starts(pass, bytes, run.read, offset);
        }
        int byte = input.get_byte();
        if (byte == END_OF_STREAM) {
            return step_result::GO_ON;
        }
        step_result result = step(file, input, output, byte);
        if (result != step_result::GO_ON) {
            return result;
        }
    }
}

transform_end end_dos_text(const file_context& file, step_result result, const byte_stream& input,
                           byte_stream& output) {
    if (result == step_result::GO_ON && file.settings.append_eof_mark && !input.read_failed()) {
        result = written(put_byte(output, EOF_MARK));
    }
    return end_of(result);
}

}  // namespace

transform_end convert_to_dos_bytewise(file_context& file, byte_stream& input, byte_stream& output) {
    return end_dos_text(file, transform_bytes<dos_step>(file, input, output), input, output);
}

transform_end convert_to_unix_bytewise(file_context& file, byte_stream& input,
                                       byte_stream& output) {
    return end_of(transform_bytes<unix_step>(file, input, output));
}

transform_end convert_to_dos(file_context& file, byte_stream& input, byte_stream& output) {
    copy_kernel kernel = chosen_kernels().to_dos;
    if (kernel == nullptr) {
        return convert_to_dos_bytewise(file, input, output);
    }
    return end_dos_text(file, transform_in_bulk<dos_step>(file, input, output, kernel), input,
                        output);
}

transform_end convert_to_unix(file_context& file, byte_stream& input, byte_stream& output) {
    copy_kernel kernel = chosen_kernels().to_unix;
    if (kernel == nullptr) {
        return convert_to_unix_bytewise(file, input, output);
    }
    return end_of(transform_in_bulk<unix_step>(file, input, output, kernel));
}

}  // namespace texeol
