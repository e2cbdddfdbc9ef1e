// wendrel-bundle-manifest: writes the MCP Bundle's manifest.json from the
// hand-written template, with the program's version and the tools of the
// embedded catalog filled in, so neither can differ from what the program
// itself reports.
//
//   wendrel-bundle-manifest <manifest_template.json> <manifest.json>

#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "program_info.h"
#include "tools/catalog.h"

namespace {

using ordered_json = nlohmann::ordered_json;

// The template keeps the manifest's member order; only members it already
// has are filled, so a template that lost one fails the build.
void fill(ordered_json& manifest, const char* member, ordered_json value) {
  if (!manifest.contains(member)) throw std::runtime_error(std::string("the template has no \"") + member + "\"");
  manifest[member] = std::move(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: wendrel-bundle-manifest <manifest_template.json> <manifest.json>\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    ordered_json manifest = ordered_json::parse(std::string(std::istreambuf_iterator<char>(in), {}));

    // Name and description only: the host shows them before the first start;
    // the live listing, narrowed to what the app implements, comes from the server.
    ordered_json tools = ordered_json::array();
    for (const wendrel::json& tool : wendrel::loadToolCatalog()) {
      tools.push_back(
          {{"name", tool.at("name").get<std::string>()}, {"description", tool.at("description").get<std::string>()}});
    }
    fill(manifest, "version", wendrel::kProgramVersion);
    fill(manifest, "tools", std::move(tools));

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << manifest.dump(2) << '\n';
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& error) {
    std::cerr << "wendrel-bundle-manifest: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
