#include "convert/convert.h"
#include "convert/copy_kernel.h"
#include "driver/run_settings.h"
#include "report/report.h"

namespace texeol {

namespace {

constexpr unsigned char CARET = '^';

// A control byte that cannot stay as it is in DOS text is written as two
// carets and a letter: ^^Z, TeX's own notation for the ^Z byte, and ^^R
// in place of a solo CR.
void put_caret_escape(byte_stream& output, unsigned char letter) {
    put_byte(output, CARET);
    put_byte(output, CARET);
    put_byte(output, letter);
}

void put_crlf(byte_stream& output) {
    put_byte(output, CR);
    put_byte(output, LF);
}

// Each step rewrites one byte just read, reading on and pushing back as far
// as its look-ahead needs. False when the transform is over.
bool dos_step(byte_stream& input, byte_stream& output, int byte) {
    switch (byte) {
        case LF:
            put_crlf(output);
            ++pass_context.line_number;
            break;
        case CR: {
            int next = input.get_byte();
            if (next == LF) {
                put_crlf(output);
                ++pass_context.line_number;
            } else {
                report_diagnostic("%s(%lld)\tsolo  CR(^M) detected \n");
                put_caret_escape(output, 'R');
                input.push_back(next);
            }
            break;
        }
        case EOF_MARK:
            put_caret_escape(output, 'Z');
            report_diagnostic("%s(%lld)\tan EOF is converted to ^^Z, \n");
            break;
        default: put_byte(output, static_cast<unsigned char>(byte)); break;
    }
    return true;
}

bool unix_step(byte_stream& input, byte_stream& output, int byte) {
    switch (byte) {
        case CR: {
            int next = input.get_byte();
            if (next == LF) {
                put_byte(output, LF);
                ++pass_context.line_number;
            } else {
                put_byte(output, CR);
                input.push_back(next);
                report_diagnostic("%s(%lld)\tsolo  CR(^M) detected \n");
            }
            break;
        }
        case EOF_MARK: {
            int next = input.get_byte();
            if (next == END_OF_STREAM) {
                // The ^Z that ends a DOS file has no place in Unix text.
                return false;
            }
            report_diagnostic("%s(%lld)\tEOF(^Z) is at the middle of file \n");
            put_byte(output, EOF_MARK);
            input.push_back(next);
            break;
        }
        default:
            // A bare LF is copied but not counted: in this pass only
            // CR LF pairs advance the line number.
            put_byte(output, static_cast<unsigned char>(byte));
            break;
    }
    return true;
}

using transform_step = bool (*)(byte_stream&, byte_stream&, int);

// The step is a template argument so that it is inlined, not called through
// a pointer for every byte.
template <transform_step step>
void transform_bytes(byte_stream& input, byte_stream& output) {
    for (int byte = input.get_byte(); byte != END_OF_STREAM; byte = input.get_byte()) {
        if (!step(input, output, byte)) {
            return;
        }
    }
}

// The kernel copies what it can between the two buffers; the byte it stops
// at goes through the step, whose put_byte() writes a full output buffer.
template <transform_step step>
void transform_in_bulk(byte_stream& input, byte_stream& output, copy_kernel kernel) {
    for (;;) {
        copy_run run = kernel(input.read_cursor(), input.unread_count(), output.write_cursor(),
                              output.write_room());
        input.skip_unread(run.read);
        output.commit_written(run.written);
        pass_context.line_number += static_cast<std::int64_t>(run.line_ends);
        int byte = input.get_byte();
        if (byte == END_OF_STREAM || !step(input, output, byte)) {
            return;
        }
    }
}

void end_dos_text(byte_stream& output) {
    if (run_settings.append_eof_mark) {
        put_byte(output, EOF_MARK);
    }
}

}  // namespace

void convert_to_dos(byte_stream& input, byte_stream& output) {
    transform_bytes<dos_step>(input, output);
    end_dos_text(output);
}

void convert_to_unix(byte_stream& input, byte_stream& output) {
    transform_bytes<unix_step>(input, output);
}

void convert_to_dos_in_bulk(byte_stream& input, byte_stream& output) {
    copy_kernel kernel = dos_copy_kernel_for(chosen_bulk_path());
    if (kernel == nullptr) {
        convert_to_dos(input, output);
        return;
    }
    transform_in_bulk<dos_step>(input, output, kernel);
    end_dos_text(output);
}

void convert_to_unix_in_bulk(byte_stream& input, byte_stream& output) {
    copy_kernel kernel = unix_copy_kernel_for(chosen_bulk_path());
    if (kernel == nullptr) {
        convert_to_unix(input, output);
        return;
    }
    transform_in_bulk<unix_step>(input, output, kernel);
}

}  // namespace texeol
