// The tool list follows the app: what the client was told, when it is told
// again, and who can be told, in both protocol eras. The app behind the
// endpoint starts, stops and narrows its offer between the lines.
#include "mcp/tool_list_changes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "conversation_script.h"
#include "json/writer.h"
#include "mcp/mcp_session.h"
#include "reply_text.h"
#include "session_pipes.h"
#include "standin_app.h"

namespace wendrel {
namespace {

using testing::kInit;
using testing::kInitialized;
using testing::kInitResult;
using testing::kMeta;
using testing::kServerInfo;

const std::string kLegacyNotice = R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})";

std::string modernNotice(const std::string& id) {
  return R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed","params":{"_meta":{"io.modelcontextprotocol/subscriptionId":)" +
         id + "}}}";
}

std::string modern(const std::string& id, const std::string& method, const std::string& members = "") {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":{)" + members + kMeta + "}}";
}

std::string listen(const std::string& id, const std::string& filter) {
  return modern(id, "subscriptions/listen", R"("notifications":)" + filter + ",");
}

std::string acknowledged(const std::string& id, const std::string& agreed) {
  return R"({"jsonrpc":"2.0","method":"notifications/subscriptions/acknowledged","params":{"_meta":{"io.modelcontextprotocol/subscriptionId":)" +
         id + R"(},"notifications":)" + agreed + "}}";
}

std::string cancel(const std::string& id) {
  return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id + "," + kMeta + "}}";
}

const json kFull = json::array({"wendrel_message_send", "wendrel_peers_list"});
const json kNarrow = json::array({"wendrel_peers_list"});

const json kNotRunning =
    json{{"error", {{"code", "app_not_running"}, {"message", "Open Wendrel and enable local Agent integration"}}},
         {"submitted", false}};

// The app as the tests switch it: serving a status that offers these
// capabilities (an array), answering status with an error envelope of its
// own (an object {"error":E}), or gone (null).
class SwitchableApp {
 public:
  // Test processes run side by side: the name must be theirs alone.
  SwitchableApp()
      : name_("Wendrel.Agent.switchable-" + std::to_string(std::random_device{}())),
        endpoint_("\\\\.\\pipe\\" + name_) {}

  const std::string& endpoint() const { return endpoint_; }

  void offer(const json& capabilities) {
    if (capabilities.is_null()) {
      app_.reset();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      capabilities_ = capabilities;
    }
    if (!app_) {
      standin::Options options;
      options.name = name_;
      app_.emplace([this](const std::string& request) { return answer(request); }, options);
    }
  }

  // Connections since the app last started.
  std::size_t connections() const { return app_ ? app_->requests().size() : 0; }
  // Waits (up to 10 s) until there have been count of them; returns how many there are.
  std::size_t waitForConnections(std::size_t count) const { return app_ ? app_->waitForRequests(count).size() : 0; }

 private:
  std::string answer(const std::string& request) {
    const bool status = request.find(R"("method":"wendrel_status")") != std::string::npos;
    std::lock_guard<std::mutex> lock(mutex_);
    if (status && capabilities_.is_object())
      return toCompactText(json{{"error", capabilities_["error"]}, {"version", 1}}) + "\n";
    const json result = status ? json{{"capabilities", capabilities_}} : json{{"done", true}};
    return toCompactText(json{{"result", result}, {"version", 1}}) + "\n";
  }

  std::string name_;
  std::string endpoint_;
  std::mutex mutex_;
  json capabilities_;
  std::optional<standin::StandinApp> app_;
};

// The tools/call line for a raw result.
std::string toolReply(const std::string& id, const json& raw, const std::string& members = "") {
  const std::string text = toCompactText(raw);
  return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{)" + members + R"("content":[{"text":)" +
         toCompactText(json(text)) + R"(,"type":"text"}],"isError":)" + (raw.contains("error") ? "true" : "false") +
         (members.empty() ? "" : R"(,"resultType":"complete")") + R"(,"structuredContent":)" + text + "}}";
}

std::string statusCall(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":"wendrel_status"}})";
}

std::string statusReply(const std::string& id, const json& capabilities) {
  return toolReply(id, capabilities.is_null() ? kNotRunning : json{{"capabilities", capabilities}});
}

std::string modernStatusCall(const std::string& id) { return modern(id, "tools/call", R"("name":"wendrel_status",)"); }

std::string modernStatusReply(const std::string& id, const json& capabilities) {
  return toolReply(id, capabilities.is_null() ? kNotRunning : json{{"capabilities", capabilities}}, kServerInfo + ",");
}

json listedEntries(const json& capabilities) {
  const ToolCatalog catalog = loadToolCatalog();
  json tools = json::array();
  for (const json& entry : catalog) {
    const json& name = entry.at("name");
    bool listed = name == "wendrel_status";
    for (const json& offered : capabilities.is_array() ? capabilities : json::array())
      listed = listed || offered == name;
    if (listed) tools.push_back(entry);
  }
  return tools;
}

// The tools/list line offering the status tool and these names.
std::string legacyListing(const std::string& id, const json& capabilities) {
  return toCompactText(
      json{{"id", json::parse(id)}, {"jsonrpc", "2.0"}, {"result", {{"tools", listedEntries(capabilities)}}}});
}

std::string modernListing(const std::string& id, const json& capabilities) {
  return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{)" + kServerInfo +
         R"(,"cacheScope":"private","resultType":"complete","tools":)" + toCompactText(listedEntries(capabilities)) +
         R"(,"ttlMs":0}})";
}

const std::string kList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";

// One turn: the app changes (or not), then a frame goes in ("" for the watch's
// idle look at the app), and exactly these lines come out.
struct Turn {
  std::optional<json> app;
  std::string frame;
  std::vector<std::string> lines;
};

struct Table {
  std::string name;
  std::vector<Turn> turns;
};

void PrintTo(const Table& table, std::ostream* out) { *out << table.name; }
std::string tableName(const ::testing::TestParamInfo<Table>& info) { return info.param.name; }

class ToolListFollowsTheApp : public ::testing::TestWithParam<Table> {
 protected:
  ToolCatalog catalog = loadToolCatalog();
};

TEST_P(ToolListFollowsTheApp, WritesExactly) {
  SwitchableApp app;
  McpSession session(catalog, app.endpoint());
  int index = 0;
  for (const Turn& turn : GetParam().turns) {
    if (turn.app) app.offer(*turn.app);
    std::string written;
    if (turn.frame.empty()) {
      written = session.watchApp();
    } else {
      const McpReply reply = session.handleFrame(turn.frame);
      written = reply.empty() ? "" : testing::replyText(reply);
    }
    std::string expected;
    for (const std::string& line : turn.lines) expected += (expected.empty() ? "" : "\n") + line;
    EXPECT_EQ(written, expected) << "turn " << index << ": " << turn.frame;
    ++index;
  }
}

const json kGone = nullptr;
const json kAppRefuses = {{"error", {{"code", "invalid_arguments"}, {"message", "Not now"}}}};

const Table kTables[] = {
    {"LegacyStatusCallRevealsChanges",
     {{kNarrow, kInit, {kInitResult}},
      {{}, kInitialized, {}},
      // Nothing was told yet: a status call announces nothing.
      {{}, statusCall("3"), {statusReply("3", kNarrow)}},
      {{}, kList, {legacyListing("2", kNarrow)}},
      {{}, statusCall("4"), {statusReply("4", kNarrow)}},
      {kFull, statusCall("5"), {kLegacyNotice, statusReply("5", kFull)}},
      // Told once per change.
      {{}, statusCall("6"), {statusReply("6", kFull)}},
      // Another tool's failure says nothing of the list.
      {kGone,
       R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"wendrel_peers_list"}})",
       {toolReply("7", json{{"error", kNotRunning["error"]}, {"submitted", false}})}},
      {{}, statusCall("8"), {kLegacyNotice, statusReply("8", kGone)}},
      // Arguments the catalog refuses never reach the app.
      {kFull,
       R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"wendrel_status","arguments":{"x":1}}})",
       {toolReply("9", json{{"error", {{"code", "invalid_arguments"}, {"message", "Unknown argument: x"}}}})}},
      {{}, statusCall("10"), {kLegacyNotice, statusReply("10", kFull)}},
      // The app's own error offers the status tool alone, whatever its code.
      {kAppRefuses, statusCall("11"), {kLegacyNotice, toolReply("11", kAppRefuses)}}}},
    {"LegacyWatch",
     {{kGone, kInit, {kInitResult}},
      {{}, kInitialized, {}},
      {{}, kList, {legacyListing("2", json())}},
      {{}, "", {}},
      {kNarrow, "", {kLegacyNotice}},
      {{}, "", {}},
      {{}, kList, {legacyListing("2", kNarrow)}}}},
    {"NoNoticeBeforeTheHandshakeCompletes",
     {{kGone, kInit, {kInitResult}},
      // The stateless list needs no handshake and tells the client.
      {{}, modern("2", "tools/list"), {modernListing("2", json())}},
      {kFull, modernStatusCall("3"), {modernStatusReply("3", kFull)}},
      {{}, "", {}},
      {{}, kInitialized, {}},
      // Nobody could be told, so the status tool alone is still what was told.
      {{}, "", {kLegacyNotice}}}},
    {"Subscriptions",
     {{kGone, modern("1", "tools/list"), {modernListing("1", json())}},
      {{},
       listen(R"("listen:0")", R"({"toolsListChanged":true,"promptsListChanged":true,"resourceSubscriptions":["a"]})"),
       {acknowledged(R"("listen:0")", R"({"toolsListChanged":true})")}},
      {{}, listen("7", R"({"toolsListChanged":true})"), {acknowledged("7", R"({"toolsListChanged":true})")}},
      // Not asking for tool changes: acknowledged with nothing, not kept.
      {{}, listen("8", R"({"toolsListChanged":false,"promptsListChanged":true})"), {acknowledged("8", "{}")}},
      {{}, listen("9", R"({"toolsListChanged":"yes"})"), {acknowledged("9", "{}")}},
      // Reusing an open id replaces it: still one notice for it.
      {{}, listen("7", R"({"toolsListChanged":true})"), {acknowledged("7", R"({"toolsListChanged":true})")}},
      {kNarrow, "", {modernNotice(R"("listen:0")"), modernNotice("7")}},
      // Same type and value: "7" is not 7, 7.0 is not 7.
      {{}, cancel(R"("7")"), {}},
      {{}, cancel("7.0"), {}},
      {kGone, modernStatusCall("2"), {modernNotice(R"("listen:0")"), modernNotice("7"), modernStatusReply("2", kGone)}},
      {{}, cancel("7"), {}},
      {kFull, "", {modernNotice(R"("listen:0")")}},
      {{}, cancel(R"("listen:0")"), {}},
      {kGone, modernStatusCall("3"), {modernStatusReply("3", kGone)}},
      {{}, modernStatusCall("4"), {modernStatusReply("4", kGone)}}}},
};

INSTANTIATE_TEST_SUITE_P(Tables, ToolListFollowsTheApp, ::testing::ValuesIn(kTables), tableName);

TEST(ToolListSubscriptions, AreBoundedAndTheBoundIsAClearError) {
  const ToolCatalog catalog = loadToolCatalog();
  McpSession session(catalog, "\\\\.\\pipe\\Wendrel.Agent.nobody-serves-this-name");
  for (int id = 0; id < 16; ++id) {
    EXPECT_EQ(testing::replyText(session.handleFrame(listen(std::to_string(id), R"({"toolsListChanged":true})"))),
              acknowledged(std::to_string(id), R"({"toolsListChanged":true})"));
  }
  EXPECT_EQ(testing::replyText(session.handleFrame(listen("16", R"({"toolsListChanged":true})"))),
            R"({"error":{"code":-32001,"message":"Too many open subscriptions"},"id":16,"jsonrpc":"2.0"})");
  // An open id is still replaced, and a cancelled one makes room.
  EXPECT_EQ(testing::replyText(session.handleFrame(listen("3", R"({"toolsListChanged":true})"))),
            acknowledged("3", R"({"toolsListChanged":true})"));
  EXPECT_TRUE(session.handleFrame(cancel("3")).empty());
  EXPECT_EQ(testing::replyText(session.handleFrame(listen(R"("x")", R"({"toolsListChanged":true})"))),
            acknowledged(R"("x")", R"({"toolsListChanged":true})"));
}

// The whole loop, fed through a pipe that stays open as a host's does.
class Watch : public ::testing::Test {
 protected:
  static constexpr WatchTimes kQuick{std::chrono::milliseconds(50), std::chrono::milliseconds(1000)};

  void start(const std::string& endpoint) {
    session_.emplace(catalog_, endpoint, kQuick);
    runner_ = std::thread([this] { session_->run(pipes_.in, pipes_.out); });
  }
  void TearDown() override {
    pipes_.closeInput();
    if (runner_.joinable()) runner_.join();
  }

  ToolCatalog catalog_ = loadToolCatalog();
  testing::SessionPipes pipes_;
  std::optional<McpSession> session_;
  std::thread runner_;
};

TEST_F(Watch, FindsAnAppStartedLaterAndStopsWatchingOnceTheFullListIsTold) {
  SwitchableApp app;
  start(app.endpoint());
  pipes_.send(kInit);
  EXPECT_EQ(pipes_.nextLine(), kInitResult);
  pipes_.send(kInitialized);
  pipes_.send(kList);
  EXPECT_EQ(pipes_.nextLine(), legacyListing("2", json()));

  app.offer(kFull);
  EXPECT_EQ(pipes_.nextLine(std::chrono::seconds(10)), kLegacyNotice);
  const std::size_t asked = app.connections();
  EXPECT_GE(asked, 1u);
  // The full list is what was told now: ten intervals go by with no look at the app.
  EXPECT_EQ(pipes_.nextLine(std::chrono::milliseconds(500)), std::nullopt);
  EXPECT_EQ(app.connections(), asked);

  pipes_.send(kList);
  EXPECT_EQ(pipes_.nextLine(), legacyListing("2", kFull));
}

TEST_F(Watch, NeverWatchesBeforeTheFirstListingOrWhileNobodyCanBeTold) {
  SwitchableApp app;
  app.offer(json::array());
  start(app.endpoint());
  pipes_.send(kInit);
  EXPECT_EQ(pipes_.nextLine(), kInitResult);
  EXPECT_EQ(pipes_.nextLine(std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_EQ(app.connections(), 0u);
  // Told of the status tool alone, but the handshake is not complete.
  pipes_.send(modern("2", "tools/list"));
  EXPECT_EQ(pipes_.nextLine(), modernListing("2", json()));
  EXPECT_EQ(pipes_.nextLine(std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_EQ(app.connections(), 1u);
  // Now someone can be told: the watch starts.
  pipes_.send(kInitialized);
  EXPECT_GE(app.waitForConnections(3), 3u);
}

TEST_F(Watch, AFrameThatComesWhileTheAppIsAskedIsAnsweredRightAfter) {
  // An app that takes its time over every status request.
  standin::StandinApp slow(standin::Conversation::replyInPieces({{R"({"result":{"capabilities":[]},"version":1})"
                                                                  "\n",
                                                                  std::chrono::milliseconds(300)}}));
  start(slow.endpoint());
  pipes_.send(kInit);
  EXPECT_EQ(pipes_.nextLine(), kInitResult);
  pipes_.send(kInitialized);
  pipes_.send(kList);
  EXPECT_EQ(pipes_.nextLine(), legacyListing("2", json()));
  // Wait until the watch is inside an exchange, then send a frame.
  slow.waitForRequests(2);
  const auto sent = std::chrono::steady_clock::now();
  pipes_.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(pipes_.nextLine(), R"({"id":3,"jsonrpc":"2.0","result":{}})");
  // Within the one exchange under way, with room to spare.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
}

}  // namespace
}  // namespace wendrel
