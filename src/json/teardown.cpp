/*
 * Empties a JSON tree depth first: each child is emptied before it is removed, so no element or
 * member is destroyed while it still holds children.
 */
#include "json/teardown.h"

#include <iterator>

namespace wendrel {

void dismantle(json& tree) noexcept {
  if (tree.is_array()) {
    auto& elements = tree.get_ref<json::array_t&>();
    while (!elements.empty()) {
      dismantle(elements.back());
      elements.pop_back();
    }
  } else if (tree.is_object()) {
    auto& members = tree.get_ref<json::object_t&>();
    while (!members.empty()) {
      const auto last = std::prev(members.end());
      dismantle(last->second);
      members.erase(last);
    }
  }
}

}  // namespace wendrel
