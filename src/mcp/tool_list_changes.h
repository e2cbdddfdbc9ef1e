#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace wendrel {

using json = nlohmann::json;

// Catalog entries by their place in the catalog, rising.
using ToolSet = std::vector<std::size_t>;

// What the client was last told of the tool list, and who can be told when
// the app's offer changes: the handshake client once it is ready, and every
// open subscription of the stateless revision that asked for tool-list
// changes. Hosts list tools once and again only when told, so a change the
// session learns of outside tools/list has to be announced.
class ToolListChanges {
 public:
  using Clock = std::chrono::steady_clock;

  // More subscriptions than this are refused.
  static constexpr std::size_t kMaxSubscriptions = 16;

  // statusOnly is the set offered when the app cannot be reached.
  explicit ToolListChanges(ToolSet statusOnly) : statusOnly_(std::move(statusOnly)) {}

  // tools/list has just served set: that is what the client knows now.
  void listed(ToolSet set);

  // The app's status, learned outside tools/list, offers set. Returns the
  // lines to write now, before anything else: one notification per client
  // that can be told, when set differs from what was last told; set is then
  // what was told. Nothing when nothing was told yet, nothing changed, or
  // nobody can be told.
  std::vector<std::string> learned(ToolSet set);

  // The handshake client has sent notifications/initialized.
  void handshakeComplete() { handshakeComplete_ = true; }

  // Keeps a subscription under its listen request's id (a listen that reuses
  // an open id replaces it). False when kMaxSubscriptions are open already.
  bool subscribe(const json& id);
  // Drops the subscription with this id, same type and value, if one is open.
  void unsubscribe(const json& id);

  // Whether the app is worth watching while idle: the client was told of the
  // status tool alone and someone can be told of more.
  bool watching() const { return told_ && *told_ == statusOnly_ && canTell(); }

  // When the app's status was last asked, by any route; asking sets it.
  Clock::time_point lastAsked() const { return lastAsked_; }
  void asking() { lastAsked_ = Clock::now(); }

 private:
  bool canTell() const { return handshakeComplete_ || !subscriptions_.empty(); }
  std::vector<json>::iterator findSubscription(const json& id);

  ToolSet statusOnly_;
  std::optional<ToolSet> told_;
  bool handshakeComplete_ = false;
  std::vector<json> subscriptions_;
  Clock::time_point lastAsked_{};
};

}  // namespace wendrel
