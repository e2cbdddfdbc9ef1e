#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace wendrel {

using json = nlohmann::json;

// The "tools" array of the embedded catalog document, in document order.
using ToolCatalog = json;

// The embedded catalog document, byte for byte as stored in catalog.json.
extern const std::string_view kCatalogText;

// Parses the embedded document with the strict reader and keeps its "tools".
ToolCatalog loadToolCatalog();

// The first entry whose "name" equals name byte for byte, or nullptr.
const json* findTool(const ToolCatalog& catalog, std::string_view name);

}  // namespace wendrel
