#include "convert/convert.h"
#include "driver/run_settings.h"
#include "report/report.h"

namespace texeol {

namespace {

constexpr unsigned char CR = 0x0D;
constexpr unsigned char LF = 0x0A;
constexpr unsigned char EOF_MARK = 0x1A;
constexpr unsigned char CARET = '^';

// A control byte that cannot stay as it is in DOS text is written as two
// carets and a letter, the way TeX itself writes such bytes.
void put_caret_escape(byte_stream& output, unsigned char letter) {
    put_byte(output, CARET);
    put_byte(output, CARET);
    put_byte(output, letter);
}

void put_crlf(byte_stream& output) {
    put_byte(output, CR);
    put_byte(output, LF);
}

}  // namespace

void convert_to_dos(byte_stream& input, byte_stream& output) {
    for (int byte = input.get_byte(); byte != END_OF_STREAM; byte = input.get_byte()) {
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
    }
    if (run_settings.append_eof_mark) {
        put_byte(output, EOF_MARK);
    }
}

void convert_to_unix(byte_stream& input, byte_stream& output) {
    for (int byte = input.get_byte(); byte != END_OF_STREAM; byte = input.get_byte()) {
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
                    return;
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
    }
}

}  // namespace texeol
