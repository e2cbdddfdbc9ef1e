#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/raw_result.h"

namespace wendrel {

using json = nlohmann::json;

// The error envelope of a request that went towards the app: {"error":{code,
// message}}, then a copy of the arguments' "requestId" when they are an
// object that holds one, then whether the request may have reached the app,
// so that an agent can look it up rather than send it twice.
json makeRequestErrorEnvelope(const std::string& code, const std::string& message, const json& arguments,
                              bool submitted);

// The raw tool result an app's reply line stands for: its "result" object,
// {"error":E} for its "error" member E, or an "invalid_response" error
// envelope. A line written as this program writes passes on as it is;
// another is transcoded to the result's compact text; whatever the
// transcoder is not sure of is read into a tree by readAppReplyByTree, which
// alone decides errors. All three give the same text. A reply the program
// cannot use still came from the app: its "invalid_response" envelope says
// the request was submitted, under the requestId of arguments (the request's
// own). Throws only when memory runs out.
RawResult readAppReply(std::string line, const json& arguments);

// The transcoder's road alone: the raw tool result of a line that is not in
// the program's compact form, or nothing when the transcoder is not sure.
std::optional<RawResult> transcodeAppReply(std::string_view line);

// The same read into a tree and written out again: the reference.
RawResult readAppReplyByTree(std::string_view line, const json& arguments);

}  // namespace wendrel
