#pragma once

#include <string_view>

namespace wendrel {

// The local pipe namespace, and the part of it the Wendrel app serves.
inline constexpr std::string_view kPipeNamespace = "\\\\.\\pipe\\";
inline constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\Wendrel.Agent.";

// Refuses, as ChannelError "invalid_endpoint", an endpoint that is not a
// Wendrel pipe name: the prefix must match byte for byte, the rest may hold no
// path separator, and the whole must be valid UTF-8.
void checkEndpoint(std::string_view endpoint);

// True when text is UTF-8 as strict as MultiByteToWideChar with
// MB_ERR_INVALID_CHARS: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

}  // namespace wendrel
