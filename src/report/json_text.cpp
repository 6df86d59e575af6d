/*
 * Builds JSON as text by appending. The typed add methods turn their value into JSON text and hand
 * it to the private add, which places the commas; json_string does the quoting and escaping for
 * keys and string values.
 */
#include "report/json_text.h"

#include <nlohmann/json.hpp>

namespace texeol {

std::string json_string(std::string_view text) {
    // A string value holds no other value: letting go of it allocates
    // nothing.
    const nlohmann::json value(text);
    // -1 keeps the text on one line, and false leaves non-ASCII characters unescaped. The
    // library's default handler would throw on bytes that are not UTF-8.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The key is escaped here but value_text goes in as it stands, so it must already be JSON. After
// "crlf":2, adding lf as 3 leaves "crlf":2,"lf":3. A key added twice appears twice.
json_object& json_object::add(std::string_view key, std::string_view value_text) {
    if (!members_.empty()) {
        members_ += ',';
    }
    members_ += json_string(key);
    members_ += ':';
    members_ += value_text;
    return *this;
}

json_object& json_object::add_string(std::string_view key, std::string_view text) {
    return add(key, json_string(text));
}

json_object& json_object::add_number(std::string_view key, std::int64_t number) {
    return add(key, std::to_string(number));
}

json_object& json_object::add_bool(std::string_view key, bool value) {
    return add(key, value ? "true" : "false");
}

json_object& json_object::add_object(std::string_view key, const json_object& object) {
    return add(key, object.text());
}

json_object& json_object::add_array(std::string_view key, const json_array& array) {
    return add(key, array.text());
}

json_array& json_array::add(std::string_view element_text) {
    if (!elements_.empty()) {
        elements_ += ',';
    }
    elements_ += element_text;
    return *this;
}

json_array& json_array::add_string(std::string_view text) {
    return add(json_string(text));
}

json_array& json_array::add_object(const json_object& object) {
    return add(object.text());
}

}  // namespace texeol
