/*
 * Pins down the embedded catalog and the lookup built on it. The first tests check the stored
 * text, the number and order of the tools, and schema details that clients see; the later ones
 * check that lookup is exact and returns pointers into the catalog's own array. Small handmade
 * catalogs cover what the embedded one lacks, such as repeated or non-string names.
 */
#include "tools/catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace wendrel {
namespace {

TEST(Catalog, TextIsTheTwoSpacePrettyPrintOfItself) {
  const std::string text(kCatalogText);
  // ordered_json keeps the keys in document order; plain json would sort them and the comparison
  // would fail.
  EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(2) + "\n", text);
  for (unsigned char ch : text) ASSERT_LT(ch, 0x80) << "catalog text must be ASCII";
  EXPECT_EQ(text.find(" \n"), std::string::npos);
}

TEST(Catalog, HoldsThirtyFourToolsInOrder) {
  const ToolCatalog catalog = loadToolCatalog();
  ASSERT_EQ(catalog.tools().size(), 34u);
  EXPECT_EQ(catalog.tools().front()["name"], "wendrel_status");
  EXPECT_EQ(catalog.tools()[9]["name"], "wendrel_message_send");
  EXPECT_EQ(catalog.tools().back()["name"], "wendrel_diagnostics_get");
  std::set<std::string> names;
  for (const json& tool : catalog) {
    names.insert(tool["name"].get<std::string>());
    // Exactly four members per tool, so adding one to the catalog means changing this test too.
    EXPECT_EQ(tool.size(), 4u);
    EXPECT_EQ(tool["annotations"]["idempotentHint"], true);
    EXPECT_EQ(tool["annotations"]["openWorldHint"], true);
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
    EXPECT_EQ(tool["inputSchema"]["additionalProperties"], false);
  }
  // A set drops repeats, so 34 names here means that no two tools share one.
  EXPECT_EQ(names.size(), 34u);
}

TEST(Catalog, KeepsArrayOrders) {
  const ToolCatalog catalog = loadToolCatalog();
  const json& trustSet = *findTool(catalog, "wendrel_peer_trust_set");
  // Arrays compare element by element, so a reordered list fails, while the key order of objects
  // makes no difference.
  EXPECT_EQ(trustSet["inputSchema"]["required"],
            json::parse(R"(["requestId","peerId","decision","expectedIdentity"])"));
  EXPECT_EQ(trustSet["inputSchema"]["properties"]["decision"]["enum"],
            json::parse(R"(["verify","replace","keep_separate"])"));
  EXPECT_EQ(trustSet["annotations"]["destructiveHint"], true);
  const json& update = *findTool(catalog, "wendrel_draft_update");
  EXPECT_EQ(update["inputSchema"]["properties"]["paths"],
            json::parse(R"({"type":"array","maxItems":64,"items":{"type":"string","minLength":1,"maxLength":32768}})"));
  EXPECT_EQ(update["inputSchema"]["properties"]["text"], json::parse(R"({"type":"string","maxLength":1048576})"));
}

TEST(Catalog, FindToolMatchesWholeNamesExactly) {
  const ToolCatalog catalog = loadToolCatalog();
  ASSERT_NE(findTool(catalog, "wendrel_events_wait"), nullptr);
  EXPECT_EQ((*findTool(catalog, "wendrel_events_wait"))["name"], "wendrel_events_wait");
  // Near misses by case, by a space at either end and by a cut-off name, plus the empty name.
  for (const char* name : {"Wendrel_status", "wendrel_status ", " wendrel_status", "wendrel_", "",
                           "wendrel_statu", "WENDREL_STATUS"}) {
    EXPECT_EQ(findTool(catalog, name), nullptr) << name;
  }
}

TEST(Catalog, FindToolIndexesEveryEntryAndKeepsTheFirstOfEqualNames) {
  const ToolCatalog catalog = loadToolCatalog();
  // Compares addresses, not values: the lookup must return the very entry in the array, not an
  // equal one.
  for (const json& tool : catalog) EXPECT_EQ(findTool(catalog, tool["name"].get<std::string>()), &tool);

  ToolCatalog twice(
      json::array({{{"name", "b"}, {"n", 1}}, {{"name", 1}}, {{"name", "a"}}, {{"name", "b"}, {"n", 2}}}));
  const ToolCatalog moved = std::move(twice);  // the index still points into the moved array
  ASSERT_NE(findTool(moved, "b"), nullptr);
  EXPECT_EQ((*findTool(moved, "b"))["n"], 1);
  EXPECT_EQ(findTool(moved, "a"), &moved.tools()[2]);
  EXPECT_EQ(findTool(ToolCatalog(json::object()), "a"), nullptr);
}

}  // namespace
}  // namespace wendrel
