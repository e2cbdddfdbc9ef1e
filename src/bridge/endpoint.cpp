#include "bridge/endpoint.h"

#include <cstddef>

#include "bridge/channel_error.h"

namespace wendrel {

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t size = text.size();
  while (i < size) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    // The second byte's range carries the rules against overlong forms,
    // surrogates and code points above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (size - i < length) return false;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

void checkEndpoint(std::string_view endpoint) {
  if (endpoint.substr(0, kPipePrefix.size()) != kPipePrefix) {
    raiseChannelError(ChannelFailure::badEndpoint);
  }
  // Windows folds "/" into "\" and resolves ".." in \\.\ names, so a separator
  // after the prefix could lead the bridge out of the Wendrel pipes and into
  // any device or file; pipe names never need one.
  if (endpoint.find_first_of("\\/", kPipePrefix.size()) != std::string_view::npos) {
    raiseChannelError(ChannelFailure::badEndpoint);
  }
  if (!isValidUtf8(endpoint)) raiseChannelError(ChannelFailure::badEndpointEncoding);
}

}  // namespace wendrel
