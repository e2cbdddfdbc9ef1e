#pragma once

#include <sstream>

namespace wendrel::testing {

// A string buffer that counts how often its stream flushes it.
struct SyncCounter : std::stringbuf {
  int syncs = 0;
  int sync() override {
    ++syncs;
    return std::stringbuf::sync();
  }
};

}  // namespace wendrel::testing
