#include "report/json_text.h"

namespace texeol {

std::string json_text(const json_value& value) {
    return value.dump(-1, ' ', false, json_value::error_handler_t::replace);
}

std::string json_members(const json_value& value) {
    std::string text = json_text(value);
    return text.substr(1, text.size() - 2);
}

}  // namespace texeol
