#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

namespace wendrel {

using json = nlohmann::json;

// The "tools" array of the catalog document, in document order, with an
// index by name so that a call finds its tool without a walk through every
// entry. Not copyable: the index points into the array.
class ToolCatalog {
 public:
  explicit ToolCatalog(json tools);
  ToolCatalog(ToolCatalog&&) = default;
  ToolCatalog& operator=(ToolCatalog&&) = default;
  ToolCatalog(const ToolCatalog&) = delete;
  ToolCatalog& operator=(const ToolCatalog&) = delete;

  const json& tools() const { return tools_; }
  json::const_iterator begin() const { return tools_.cbegin(); }
  json::const_iterator end() const { return tools_.cend(); }

  // The first entry whose "name" equals name byte for byte, or nullptr.
  const json* find(std::string_view name) const;

 private:
  json tools_;
  // Entries with a string "name", by name; among equal names the first entry only.
  std::vector<std::pair<std::string_view, const json*>> byName_;
};

// The embedded catalog document, byte for byte as stored in catalog.json.
extern const std::string_view kCatalogText;

// Parses the embedded document with the strict reader and keeps its "tools".
ToolCatalog loadToolCatalog();

// The first entry whose "name" equals name byte for byte, or nullptr.
inline const json* findTool(const ToolCatalog& catalog, std::string_view name) { return catalog.find(name); }

}  // namespace wendrel
