#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/raw_result.h"

namespace wendrel {

// The raw tool result an app's reply line stands for: its "result" object,
// {"error":E} for its "error" member E, or an "invalid_response" error
// envelope. A line written as this program writes passes on as it is;
// another is transcoded to the result's compact text; whatever the
// transcoder is not sure of is read into a tree by readAppReplyByTree, which
// alone decides errors. All three give the same text. Throws only when
// memory runs out.
RawResult readAppReply(std::string line);

// The transcoder's road alone: the raw tool result of a line that is not in
// the program's compact form, or nothing when the transcoder is not sure.
std::optional<RawResult> transcodeAppReply(std::string_view line);

// The same read into a tree and written out again: the reference.
RawResult readAppReplyByTree(std::string_view line);

}  // namespace wendrel
