/*
 * Turns a change from the tool set last told to the client into notification lines. listed() sets
 * the baseline; until it has, learned() returns nothing.
 */
#include "mcp/tool_list_changes.h"

#include <algorithm>
#include <utility>

#include "json/writer.h"

namespace wendrel {
namespace {

// The type check is needed because nlohmann::json compares numbers by value: 1 equals 1.0 there,
// but they are different ids here.
bool sameId(const json& a, const json& b) { return a.type() == b.type() && a == b; }

}  // namespace

void ToolListChanges::listed(ToolSet set) {
  told_ = std::move(set);
  lastAsked_ = Clock::now();
}

std::vector<std::string> ToolListChanges::learned(ToolSet set) {
  lastAsked_ = Clock::now();
  std::vector<std::string> lines;
  // told_ keeps its old set when nobody can be told, so a later call can still announce the
  // change.
  if (!told_ || *told_ == set || !canTell()) return lines;
  if (handshakeComplete_) lines.emplace_back(R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
  for (const json& id : subscriptions_) {
    lines.push_back(R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed","params":{"_meta":{)"
                    R"("io.modelcontextprotocol/subscriptionId":)" +
                    toCompactText(id) + "}}}");
  }
  told_ = std::move(set);
  return lines;
}

std::vector<json>::iterator ToolListChanges::findSubscription(const json& id) {
  return std::find_if(subscriptions_.begin(), subscriptions_.end(),
                      [&id](const json& kept) { return sameId(kept, id); });
}

bool ToolListChanges::subscribe(const json& id) {
  // Checked before the bound, so a reused id succeeds even with 16 open.
  if (findSubscription(id) != subscriptions_.end()) return true;
  if (subscriptions_.size() >= kMaxSubscriptions) return false;
  subscriptions_.push_back(id);
  return true;
}

void ToolListChanges::unsubscribe(const json& id) {
  const auto open = findSubscription(id);
  if (open != subscriptions_.end()) subscriptions_.erase(open);
}

}  // namespace wendrel
