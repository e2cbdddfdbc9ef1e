#pragma once

#include <string_view>
#include <vector>

namespace wendrel {

// Whether text is exactly the program's compact text of a value: what
// toCompactText writes for the value parseStrictJson reads from it, checked
// in one pass, building nothing. Conservative: a text it is not sure of
// (floats, member names holding escapes, deep nesting) is not compact here,
// though it may be. enclosing counts the containers around text when it is
// part of a larger text, for the nesting limit. When text is a compact object
// and names is given, names receives its members' names in order.
bool isCompactText(std::string_view text, std::vector<std::string_view>* names = nullptr, int enclosing = 0);

}  // namespace wendrel
