// JSON through nlohmann-json, for the writers of the structured formats:
// whole values are made by the library, and only the frame of what is
// written in parts as the run goes (an open array, an open object) by the
// writers themselves.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace texeol {

// Keeps its members in the order they are set, so that each format reads
// as its documentation lists it.
using json_value = nlohmann::ordered_json;

// The compact text of `value`. A string that is not UTF-8 (a file name,
// the system's text of an error) has each byte that is not as U+FFFD: the
// text is always valid JSON, and making it never throws.
std::string json_text(const json_value& value);

// The members of object `value`, its text between the braces, to go on in
// an object written in parts; empty for an empty object.
std::string json_members(const json_value& value);

// The commas between the elements of an array written one at a time.
class json_elements {
  public:
    // What goes before the next element: nothing before the first.
    const char* before_next() {
        const char* comma = first_ ? "" : ",";
        first_ = false;
        return comma;
    }
    void start_again() { first_ = true; }

  private:
    bool first_ = true;
};

}  // namespace texeol
