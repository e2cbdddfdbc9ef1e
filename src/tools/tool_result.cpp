#include "tools/tool_result.h"

#include <string_view>

namespace wendrel {
namespace {

// The extra members, written in name order around the fixed ones: each call
// writes those whose names sort before name, each followed by a comma, or
// with the comma first when name is empty (the rest).
class MemberMerge {
 public:
  explicit MemberMerge(const ExtraMembers& members) : next_(members.begin()), end_(members.end()) {}

  void writeBefore(std::string& out, std::string_view name) {
    for (; next_ != end_ && (name.empty() || next_->first < name); ++next_) {
      if (name.empty()) out += ',';
      out += next_->second;
      if (!name.empty()) out += ',';
    }
  }

 private:
  ExtraMembers::const_iterator next_, end_;
};

}  // namespace

ToolResultText makeToolResult(const RawResult& rawResult, const ExtraMembers& extraMembers) {
  ToolResultText result;
  MemberMerge merge(extraMembers);
  result.head += '{';
  merge.writeBefore(result.head, "content");
  result.head += R"("content":[{"text":")";
  result.middle += R"(","type":"text"}],)";
  merge.writeBefore(result.middle, "isError");
  result.middle += rawResult.isError() ? R"("isError":true,)" : R"("isError":false,)";
  merge.writeBefore(result.middle, "structuredContent");
  result.middle += R"("structuredContent":)";
  merge.writeBefore(result.tail, {});
  result.tail += "}";
  return result;
}

}  // namespace wendrel
