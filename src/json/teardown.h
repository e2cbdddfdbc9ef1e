#pragma once

#include <exception>
#include <nlohmann/json.hpp>

namespace wendrel {

using json = nlohmann::json;

// Empties tree's containers from the leaves up, allocating nothing, so that
// destroying it afterwards allocates nothing either. The library's own
// teardown of a non-empty array or object first allocates a stack of its
// children; when memory has run out that throws inside a destructor and ends
// the process. Recursion goes as deep as the tree, which the readers keep
// within their nesting limit.
void dismantle(json& tree) noexcept;

// Dismantles the tree it watches when its scope is left, however it is left,
// before the tree's own destructor (declared before this) runs: for a tree
// that may be large, since memory may have run out by the time it goes.
class DismantleOnExit {
 public:
  explicit DismantleOnExit(json& tree) : tree_(tree) {}
  ~DismantleOnExit() { dismantle(tree_); }
  DismantleOnExit(const DismantleOnExit&) = delete;
  DismantleOnExit& operator=(const DismantleOnExit&) = delete;

 private:
  json& tree_;
};

// Dismantles the tree it watches when its scope is left by an exception, so
// that the tree's own destructor (declared before this) runs on an empty tree.
class DismantleOnThrow {
 public:
  explicit DismantleOnThrow(json& tree) : tree_(tree), exceptions_(std::uncaught_exceptions()) {}
  ~DismantleOnThrow() {
    if (std::uncaught_exceptions() > exceptions_) dismantle(tree_);
  }
  DismantleOnThrow(const DismantleOnThrow&) = delete;
  DismantleOnThrow& operator=(const DismantleOnThrow&) = delete;

 private:
  json& tree_;
  int exceptions_;
};

}  // namespace wendrel
