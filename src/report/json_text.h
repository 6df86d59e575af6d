// JSON for the writers of the structured formats. nlohmann-json makes the
// text of each string, which is the hard part (escapes, and bytes that are
// not UTF-8); objects and arrays are written member by member as text,
// never held as the library's trees of values. The library takes a tree
// apart in its destructor through a stack it allocates there, and an
// allocation that fails in a destructor ends the process (status 134 with
// files prepared ahead and allocations failing at random, where the text
// formats end with their fatal message).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace texeol {

// The JSON string that holds `text`. A byte that is not UTF-8 (in a file
// name, in the system's text of an error) is U+FFFD there: the text is
// always valid JSON, and making it throws nothing but std::bad_alloc.
std::string json_string(std::string_view text);

class json_array;

// A JSON object, its members in the order they are added, so that each
// format reads as its documentation lists it.
class json_object {
  public:
    json_object& add_string(std::string_view key, std::string_view text);
    json_object& add_number(std::string_view key, std::int64_t number);
    json_object& add_bool(std::string_view key, bool value);
    json_object& add_object(std::string_view key, const json_object& object);
    json_object& add_array(std::string_view key, const json_array& array);

    // The whole object.
    std::string text() const { return "{" + members_ + "}"; }
    // Its members, the text between its braces, to go on in an object
    // written in parts; empty for an object without any.
    const std::string& members() const { return members_; }

  private:
    json_object& add(std::string_view key, std::string_view value_text);

    std::string members_;
};

// A JSON array, its elements in the order they are added.
class json_array {
  public:
    json_array& add_string(std::string_view text);
    json_array& add_object(const json_object& object);

    std::string text() const { return "[" + elements_ + "]"; }

  private:
    json_array& add(std::string_view element_text);

    std::string elements_;
};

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
