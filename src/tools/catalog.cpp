#include "tools/catalog.h"

#include <utility>

#include "json/strict_reader.h"

namespace wendrel {

ToolCatalog loadToolCatalog() {
  json document = parseStrictJson(kCatalogText);
  return std::move(document.at("tools"));
}

const json* findTool(const ToolCatalog& catalog, std::string_view name) {
  for (const json& entry : catalog) {
    auto found = entry.find("name");
    if (found != entry.end() && found->is_string() &&
        found->get_ref<const std::string&>() == name) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace wendrel
