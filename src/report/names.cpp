/*
 * Turns file names, which may hold arbitrary bytes, into text for structured formats. name_as_uri
 * first makes the separators '/', then chooses a prefix by the kind of path and percent-encodes
 * the rest. is_valid_utf8 walks a name sequence by sequence, with shape_led_by giving the length
 * and second-byte range for each lead byte.
 */
#include "report/names.h"

#include <cstddef>

namespace texeol {

namespace {

// '/' stays so that a path keeps its directories. ':' does not, which is why name_as_uri handles a
// drive apart.
bool is_kept_in_uri(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
           byte == '~' || byte == '/';
}

bool is_drive_letter(char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// The conditional expressions in shape_led_by are ints, which braces refuse to narrow without a
// cast.
constexpr unsigned char byte_value(int value) {
    return static_cast<unsigned char>(value);
}

// How many bytes a sequence led by `lead` takes, and the range its second
// byte must fall in; 0 for a byte that leads none.
struct sequence_shape {
    std::size_t length;
    unsigned char second_low;
    unsigned char second_high;
};

sequence_shape shape_led_by(unsigned char lead) {
    if (lead < 0x80) {
        return {1, 0, 0};
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        // E0 would be overlong below A0; ED past 9F a surrogate.
        return {3, byte_value(lead == 0xE0 ? 0xA0 : 0x80), byte_value(lead == 0xED ? 0x9F : 0xBF)};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 would be overlong below 90; F4 past 8F beyond U+10FFFF.
        return {4, byte_value(lead == 0xF0 ? 0x90 : 0x80), byte_value(lead == 0xF4 ? 0x8F : 0xBF)};
    }
    // Left are the continuation bytes 80 to BF, C0 and C1, which could lead only overlong forms,
    // and F5 upwards, past U+10FFFF.
    return {0, 0, 0};
}

}  // namespace

std::string with_forward_separators(std::string_view name, char separator) {
    std::string result(name);
    for (char& byte : result) {
        byte = byte == separator ? '/' : byte;
    }
    return result;
}

std::string percent_encoded(std::string_view bytes) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(bytes.size());
    for (char byte : bytes) {
        // char may be signed; a negative value would index outside HEX below. As unsigned, E9
        // gives "%E9".
        auto value = static_cast<unsigned char>(byte);
        if (is_kept_in_uri(value)) {
            result += byte;
        } else {
            result += '%';
            result += HEX[value >> 4];
            result += HEX[value & 0x0F];
        }
    }
    return result;
}

std::string name_as_uri(std::string_view name, char separator) {
    std::string path = with_forward_separators(name, separator);
    if (separator == '/') {
        return path.starts_with('/') ? "file://" + percent_encoded(path) : percent_encoded(path);
    }
    if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && path[2] == '/') {
        return "file:///" + path.substr(0, 2) + percent_encoded(path.substr(2));
    }
    if (path.starts_with("//")) {
        // The server is the URI's authority.
        return "file:" + percent_encoded(path);
    }
    return percent_encoded(path);
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        sequence_shape shape = shape_led_by(static_cast<unsigned char>(bytes[at]));
        // Tested before the inner loop, so that it cannot read past the end: E2 82 at the end of a
        // name needs three bytes and has two.
        if (shape.length == 0 || bytes.size() - at < shape.length) {
            return false;
        }
        for (std::size_t next = 1; next < shape.length; ++next) {
            auto byte = static_cast<unsigned char>(bytes[at + next]);
            // Only the second byte's range depends on the lead. ED A0 80, a surrogate, fails here
            // because A0 is above 9F.
            unsigned char low = next == 1 ? shape.second_low : 0x80;
            unsigned char high = next == 1 ? shape.second_high : 0xBF;
            if (byte < low || byte > high) {
                return false;
            }
        }
        at += shape.length;
    }
    return true;
}

}  // namespace texeol
