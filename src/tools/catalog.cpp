/*
 * Parses the embedded catalog and finds its entries by name through a binary search over a sorted
 * index.
 */
#include "tools/catalog.h"

#include <algorithm>
#include <utility>

#include "json/strict_reader.h"

namespace wendrel {

ToolCatalog::ToolCatalog(json tools) : tools_(std::move(tools)) {
  if (!tools_.is_array()) return;
  for (const json& entry : tools_) {
    auto name = entry.find("name");
    // Both the view and the pointer refer into tools_, so its entries must not change once
    // indexed.
    if (name != entry.end() && name->is_string()) byName_.emplace_back(name->get_ref<const std::string&>(), &entry);
  }
  // A stable sort keeps the first of equal names first.
  std::stable_sort(byName_.begin(), byName_.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
}

const json* ToolCatalog::find(std::string_view name) const {
  // Lands on the first of equal names, or on the next greater name when there is no match, hence
  // the equality check.
  auto found = std::lower_bound(byName_.begin(), byName_.end(), name,
                                [](const auto& entry, std::string_view wanted) { return entry.first < wanted; });
  return found != byName_.end() && found->first == name ? found->second : nullptr;
}

ToolCatalog loadToolCatalog() {
  json document = parseStrictJson(kCatalogText);
  return ToolCatalog(std::move(document.at("tools")));
}

}  // namespace wendrel
