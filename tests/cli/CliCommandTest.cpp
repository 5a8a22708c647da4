// The program's commands, exit codes and --json shapes against a reference
// service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CliFixture.h"

namespace {

using namespace QelCliTest;

using Keys = std::set<std::string>;

// Returns the member names of an object as UTF-8 strings. Anything that is not an object, such as
// a null from an absent member or output that did not parse, yields an empty set, so a key
// comparison fails on the set instead of crashing.
Keys KeysOf(const Json& value) {
  Keys keys;
  if (!value.IsObject()) return keys;
  for (const auto& member : value.GetObject()) keys.insert(QelToUtf8(member.first));
  return keys;
}

// Each test gets the fixture's scratch folder and an account reset to 100 credits with the legal
// notice accepted.
class CliCommandTest : public CliFixture {};

// Exit codes run 0 for success, 1 for a failure while working and 2 for a usage error. An empty
// inOut or inErr matches any output, because std::string::find of "" returns 0.
TEST_F(CliCommandTest, ExitCodesAndMessages) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string inOut;  // expected in stdout
    std::string inErr;  // expected in stderr
  };
  // The "no service" row passes an empty --service, which overrides the URL that Run puts in the
  // environment; "unknown command after a global option" shows the suggestion still works when a
  // global option comes first.
  const Row rows[] = {
      {"help", {"--help"}, 0, "remix", ""},
      {"help of a command", {"generate", "--help"}, 0, "--aspect-ratio", ""},
      {"version", {"--version"}, 0, "qelgenai ", ""},
      {"no command", {}, 2, "", "A subcommand is required"},
      {"unknown command", {"genrate", "--prompt", "x"}, 2, "", "unknown command 'genrate'; the closest is 'generate'"},
      {"unknown command after a global option", {"--app", "models", "credit"}, 2, "", "the closest is 'credits'"},
      {"required option missing", {"generate", "--prompt", "x"}, 2, "", "--output"},
      {"port out of range", {"serve", "--port", "70000"}, 2, "", "70000"},
      {"unknown use case", {"models", "--usecase", "PAINT"}, 2, "", "PAINT"},
      {"unknown language", {"--lang", "xx-yy", "models"}, 2, "", "unknown language"},
      {"missing source file", {"remove-background", "nope.png", "--output", "o.png"}, 2, "", "nope.png"},
      {"unknown model", {"model", "no-such"}, 1, "", "No model named no-such"},
      {"unknown model to generate",
       {"generate", "--model", "no-such", "--prompt", "x", "--output", "o.png"},
       1,
       "",
       "No model named no-such"},
      {"a debug model serves its plain twin's command",
       {"generate", "--model", "qel-debug-echo", "--prompt", "x", "--output", "d.png"},
       0,
       "d.png\t64x64\n",
       ""},
      {"no service", {"--service", "", "models"}, 1, "", "Service URL is not configured"},
      {"wrong token", {"--token", "wrong", "credits"}, 1, "", "the credits cannot be read: Unauthorized"},
      {"models for an unknown application",
       {"--app", "Nowhere", "models"},
       1,
       "",
       "the service offers no GENERATE, REMIX, BACKGROUND_REMOVAL models to the application Nowhere"},
      {"credits", {"credits"}, 0, "100\n", ""},
      {"accept-terms says so", {"accept-terms"}, 0, "The legal notice of the service is accepted; credits: 100\n", ""},
  };
  for (const Row& row : rows) {
    // Labels each failure with the row's name, since all rows share these lines.
    SCOPED_TRACE(row.name);
    const CliRun run = Run(row.args);
    // On a wrong exit code, stderr is printed to show why.
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    EXPECT_NE(run.out.find(row.inOut), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(row.inErr), std::string::npos) << run.err;
    // The token must never be echoed on either stream, whatever the outcome, including the row
    // that sends a wrong one.
    EXPECT_EQ(run.out.find(kToken), std::string::npos);
    EXPECT_EQ(run.err.find(kToken), std::string::npos);
  }
}

TEST_F(CliCommandTest, OnlineAITurnedOffSendsNothing) {
  // The notice is left unaccepted, so the credits check after the loop can show whether
  // accept-terms reached the service.
  s_service->SetAccount(kToken, 100, false);
  // source.png exists so that the missing-file usage check cannot fire first; its content is not a
  // picture.
  std::ofstream(PathOf("source.png")) << "not read either";
  const std::vector<std::string> rows[] = {
      {"models"},
      {"model", "qel-paint-v2"},
      {"credits"},
      {"accept-terms"},
      {"generate", "--prompt", "x", "--output", "o.png"},
      {"remix", "source.png", "--prompt", "x", "--output", "o.png"},
      {"remove-background", "source.png", "--output", "o.png"},
  };
  for (const std::vector<std::string>& args : rows) {
    SCOPED_TRACE(args.front());
    // Run appends the service URL and token after these variables, so turning online AI off is the
    // only difference from a normal run.
    const CliRun run = Run(args, {{"QELGENAI_ONLINE_AI", "0"}});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("online AI is turned off"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("unset QELGENAI_ONLINE_AI or set it to 1"), std::string::npos) << run.err;
    // Repeats the command with --json; the refusal must then appear in the JSON "error" member on
    // stdout.
    std::vector<std::string> json = args;
    json.push_back("--json");
    const CliRun jsonRun = Run(json, {{"QELGENAI_ONLINE_AI", "0"}});
    EXPECT_EQ(jsonRun.exitCode, 1);
    EXPECT_NE(TextOf(ParseJson(jsonRun.out), L"error").find("online AI is turned off"), std::string::npos);
  }
  // accept-terms reached nothing: the notice is still not accepted.
  EXPECT_EQ(Run({"credits"}).exitCode, 1);
  // None of the image commands may have written an output file.
  EXPECT_FALSE(std::ifstream(PathOf("o.png")).good());
}

// Each --json reply must have exactly the listed keys, and "ok" must be true exactly when no error
// is expected.
TEST_F(CliCommandTest, JsonSaysWhetherItFailed) {
  struct Row {
    const char* name;
    bool accepted;  // the account's legal notice
    std::vector<std::string> args;
    int exitCode;
    std::string error;  // in "error"; "" when the command succeeds
    // The exact key set of the reply; legal_notice_accepted appears only in the rows where the
    // service answered about the account.
    Keys keys;
  };
  const Row rows[] = {
      {"credits", true, {"credits", "--json"}, 0, "", {"ok", "count", "legal_notice_accepted"}},
      {"accept-terms", false, {"--json", "accept-terms"}, 0, "", {"ok", "count", "legal_notice_accepted"}},
      {"credits before the legal notice",
       false,
       {"credits", "--json"},
       1,
       "has not been accepted yet",
       {"ok", "error", "legal_notice_accepted"}},
      {"credits with a wrong token",
       true,
       {"--token", "wrong", "credits", "--json"},
       1,
       "Unauthorized",
       {"ok", "error"}},
      {"accept-terms unreachable",
       true,
       {"--service", "http://127.0.0.1:1", "accept-terms", "--json"},
       1,
       "Cannot reach the service",
       {"ok", "error"}},
      {"models for an unknown application",
       true,
       {"--app", "Nowhere", "models", "--json"},
       1,
       "offers no",
       {"ok", "error"}},
      {"unknown model", true, {"model", "nope", "--json"}, 1, "No model named nope", {"ok", "error"}},
      {"usage error", true, {"generate", "--prompt", "x", "--json"}, 2, "--output", {"ok", "error"}},
      {"unknown command", true, {"--json", "credit"}, 2, "the closest is 'credits'", {"ok", "error"}},
      {"output and json on stdout",
       true,
       {"generate", "--prompt", "x", "--output", "-", "--json"},
       2,
       "both go to standard output",
       {"ok", "error"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Acceptance is set again before every row, because the accept-terms row changes it on the
    // shared service.
    s_service->SetAccount(kToken, 100, row.accepted);
    const CliRun run = Run(row.args);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    // Usage errors with exit 2 must also print a JSON reply on stdout.
    const Json reply = ParseJson(run.out);
    EXPECT_EQ(KeysOf(reply), row.keys);
    EXPECT_EQ(IsTrue(reply, L"ok"), row.error.empty());
    if (row.error.empty()) {
      // Success rows report the 100 credits set above. For accept-terms, which starts unaccepted,
      // a true legal_notice_accepted shows that the command accepted the notice.
      EXPECT_EQ(NumberOf(reply, L"count"), 100);
      EXPECT_TRUE(IsTrue(reply, L"legal_notice_accepted"));
    } else {
      EXPECT_NE(TextOf(reply, L"error").find(row.error), std::string::npos) << run.out;
      // IsTrue is false for an absent member, so rows without the key pass as well as the row
      // where it is false.
      EXPECT_FALSE(IsTrue(reply, L"legal_notice_accepted"));
    }
  }
}

// A service that answers every request of one path with one envelope, and
// counts the requests.
class FixedReplyService {
 public:
  // Registers a POST handler for the one path, binds to a free loopback port, and serves on its
  // own thread. The loop waits until the server runs so that the program cannot connect too early;
  // if binding failed, the port is not positive and the wait is skipped.
  FixedReplyService(const std::string& path, const std::string& envelope) {
    // The envelope is captured by value, so the handler does not depend on the caller's string.
    m_server.Post(path, [this, envelope](const httplib::Request&, httplib::Response& response) {
      // Runs on the server's thread while the test reads the count, hence the atomic.
      ++m_requests;
      response.set_content(envelope, "application/json");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until stop() is called from the destructor.
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (m_port > 0 && !m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FixedReplyService() {
    // stop() must come before join(), or join would wait forever on the listening thread.
    m_server.stop();
    m_thread.join();
  }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  int Requests() const { return m_requests; }

 private:
  httplib::Server m_server;
  // Stays 0 until the bind succeeds.
  int m_port = 0;
  std::thread m_thread;
  std::atomic<int> m_requests{0};
};

// Each row answers one path with a refusal or an unparsable body. The program must exit 1 with the
// row's message after exactly one request; for example, a generate whose catalogue fetch fails
// must stop there.
TEST_F(CliCommandTest, UnreadableRepliesFailWithOneRequest) {
  struct Row {
    const char* name;
    std::string path;
    std::string envelope;
    std::vector<std::string> args;
    std::string error;
  };
  const Row rows[] = {
      {"catalogue refused",
       "/v1/GenAI/list",
       R"({"success": false, "error": "Down for maintenance"})",
       {"models"},
       "cannot read the catalogue: Down for maintenance"},
      {"catalogue refused to a generation",
       "/v1/GenAI/list",
       R"({"success": false, "error": "Down for maintenance"})",
       {"generate", "--prompt", "x", "--output", "o.png"},
       "cannot read the catalogue: Down for maintenance"},
      {"catalogue not JSON",
       "/v1/GenAI/list",
       R"({"success": true, "body": "<html>"})",
       {"models"},
       "cannot read the catalogue: "},
      {"credits not a number",
       "/v1/Credits/count",
       R"({"success": true, "body": "plenty"})",
       {"credits"},
       "the credits cannot be read: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh service per row, so each count starts at 0, and the server is stopped at the end of
    // the iteration.
    FixedReplyService service(row.path, row.envelope);
    // Calls RunCli directly, because Run would point the program at the shared reference service.
    const CliRun run =
        RunCli(row.args, {{"QELGENAI_SERVICE_URL", service.BaseUrl()}, {"QELGENAI_TOKEN", kToken}}, m_folder);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(row.error), std::string::npos) << run.err;
    EXPECT_EQ(service.Requests(), 1) << "no request of the tool's own beside the library's";
  }
}

// Checks the exact key sets of one model object and of its nested objects, as the models and model
// commands print it.
void ExpectModelShape(const Json& model) {
  EXPECT_EQ(KeysOf(model), (Keys{"internal_name", "display_name", "debug_label", "caption", "cost", "aspect_ratios",
                                 "ref_img", "dest_img"}));
  // cost must be a JSON double even when its value is whole, such as 4.
  EXPECT_TRUE(Member(model, L"cost").IsDouble());
  EXPECT_EQ(KeysOf(Member(model, L"ref_img")), (Keys{"min", "max", "scale_factor", "comp_influence"}));
  EXPECT_EQ(KeysOf(Member(model, L"dest_img")), (Keys{"min", "max", "scale_factor", "aspect_ratio_values"}));
  // The ASSERT leaves only this helper, skipping the per-ratio checks when aspect_ratios is not an
  // array.
  ASSERT_TRUE(Member(model, L"aspect_ratios").IsArray());
  for (const Json& ratio : Member(model, L"aspect_ratios").GetArray()) {
    EXPECT_EQ(KeysOf(ratio), (Keys{"display_name", "ratio"}));
  }
}

TEST_F(CliCommandTest, ModelsAndModelJson) {
  const CliRun all = Run({"models", "--json"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  const Json allReply = ParseJson(all.out);
  EXPECT_EQ(KeysOf(allReply), (Keys{"ok", "models"}));
  EXPECT_TRUE(IsTrue(allReply, L"ok"));
  const Json& models = Member(allReply, L"models");
  ASSERT_TRUE(models.IsArray());
  std::vector<std::string> names;
  for (const Json& model : models.GetArray()) {
    ExpectModelShape(model);
    names.push_back(TextOf(model, L"internal_name"));
  }
  // GENERATE, REMIX, BACKGROUND_REMOVAL in that order, as the catalogue lists them.
  EXPECT_EQ(names, (std::vector<std::string>{"qel-paint-v2", "qel-photo-xl", "qel-sketch-lite", "qel-remix-v1",
                                             "qel-remix-fast", "qel-cutout-v3", "qel-cutout-hd"}));

  // The output follows the order of the --usecase options: the two REMIX models come at indexes 0
  // and 1, so index 2 is qel-paint-v2, the first GENERATE model, with its de-de display name. That
  // gives 2 + 3 = 5 models.
  const CliRun remix = Run({"models", "--usecase", "REMIX", "--usecase", "GENERATE", "--json", "--lang", "de-de"});
  ASSERT_EQ(remix.exitCode, 0) << remix.err;
  const Json remixReply = ParseJson(remix.out);
  const Json& remixModels = Member(remixReply, L"models");
  ASSERT_TRUE(remixModels.IsArray());
  ASSERT_EQ(remixModels.GetArray().GetSize(), 5u);
  EXPECT_EQ(TextOf(remixModels.GetArray()[0], L"internal_name"), "qel-remix-v1");
  EXPECT_EQ(TextOf(remixModels.GetArray()[2], L"display_name"), "Malerisch");

  const CliRun one = Run({"model", "qel-paint-v2", "--json"});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  const Json oneReply = ParseJson(one.out);
  EXPECT_TRUE(IsTrue(oneReply, L"ok"));
  const Json& model = Member(oneReply, L"model");
  ExpectModelShape(model);
  EXPECT_EQ(TextOf(model, L"display_name"), "Painterly");
  // cost is compared as a double against 4.
  EXPECT_EQ(Member(model, L"cost").GetDouble(), 4);
  ASSERT_EQ(Member(model, L"aspect_ratios").GetArray().GetSize(), 4u);
  // Index 1 is 16:9, matching the text listing 1:1,16:9,9:16,3:2 for this model.
  EXPECT_EQ(TextOf(Member(model, L"aspect_ratios").GetArray()[1], L"ratio"), "16:9");
}

// The text listing is a tab-separated header followed by one line per model, with "-" for a model
// without aspect ratios. --debug-names replaces the NAME column with DEBUG LABEL.
TEST_F(CliCommandTest, ModelsTextIsAHeaderAndOneLinePerModel) {
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  const Row rows[] = {
      {{"models", "--usecase", "GENERATE"},
       "MODEL\tNAME\tCOST\tASPECT RATIOS\n"
       "qel-paint-v2\tPainterly\t4\t1:1,16:9,9:16,3:2\n"
       "qel-photo-xl\tPhotorealistic\t8\t1:1,16:9,4:3\n"
       "qel-sketch-lite\tQuick sketch\t1\t1:1\n"},
      {{"--app", "Tinselmoor", "models"},
       "MODEL\tNAME\tCOST\tASPECT RATIOS\n"
       "qel-photo-xl\tPhotorealistic\t8\t1:1,16:9,4:3\n"
       "qel-remix-v1\tRemix\t5\t1:1,16:9,9:16\n"
       "qel-cutout-hd\tRemove background (HD)\t3\t-\n"
       "qel-cutout-v3\tRemove background\t1\t-\n"},
      {{"models", "--usecase", "BACKGROUND_REMOVAL_DEBUG", "--debug-names"},
       "MODEL\tDEBUG LABEL\tCOST\tASPECT RATIOS\n"
       "qel-debug-cutout\tqel-debug-cutout (background_removal_debug)\t0\t-\n"},
  };
  for (const Row& row : rows) {
    // Rows are told apart by their last argument in failure traces.
    SCOPED_TRACE(row.args.back());
    const CliRun run = Run(row.args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Exact equality, so column order, tabs and the trailing newline all count.
    EXPECT_EQ(run.out, row.out);
  }
}

}  // namespace
