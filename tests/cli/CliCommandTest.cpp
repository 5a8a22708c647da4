// The program's commands, exit codes and --json shapes against a reference
// service.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "CliFixture.h"

namespace {

using namespace QelCliTest;

using Keys = std::set<std::string>;

Keys KeysOf(const Json& value) {
  Keys keys;
  if (!value.IsObject()) return keys;
  for (const auto& member : value.GetObject()) keys.insert(QelToUtf8(member.first));
  return keys;
}

const Json& Member(const Json& object, const wchar_t* key) {
  static const Json kNull;
  const Json* value = object.IsObject() ? object.GetObject().GetValue(key) : nullptr;
  return value != nullptr ? *value : kNull;
}

std::string TextOf(const Json& object, const wchar_t* key) {
  const Json& value = Member(object, key);
  return value.IsString() ? QelToUtf8(value.GetString()) : "<not a string>";
}

class CliCommandTest : public CliFixture {};

TEST_F(CliCommandTest, ExitCodesAndMessages) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string inOut;  // expected in stdout
    std::string inErr;  // expected in stderr
  };
  const Row rows[] = {
      {"help", {"--help"}, 0, "remove-background", ""},
      {"help of a command", {"generate", "--help"}, 0, "--aspect-ratio", ""},
      {"no command", {}, 2, "", "A subcommand is required"},
      {"unknown command", {"frobnicate"}, 2, "", "subcommand"},
      {"required option missing", {"generate", "--prompt", "x"}, 2, "", "--model"},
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
      {"source required",
       {"generate", "--model", "qel-remix-v1", "--prompt", "x", "--output", "o.png"},
       1,
       "",
       "A source image is required"},
      {"no service", {"--service", "", "models"}, 1, "", "Service URL is not configured"},
      {"wrong token", {"--token", "wrong", "credits"}, 1, "", "token"},
      {"credits", {"credits"}, 0, "100\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CliRun run = Run(row.args);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    EXPECT_NE(run.out.find(row.inOut), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(row.inErr), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find(kToken), std::string::npos);
    EXPECT_EQ(run.err.find(kToken), std::string::npos);
  }
}

TEST_F(CliCommandTest, CreditsAndAcceptTermsJson) {
  s_service->SetAccount(kToken, 100, false);
  struct Row {
    std::vector<std::string> args;
    int exitCode;
    int count;
    bool accepted;
    bool success;
  };
  // Global options work before and after the command name.
  const Row rows[] = {
      {{"credits", "--json"}, 1, 0, false, false},
      {{"--json", "accept-terms"}, 0, 100, true, true},
      {{"credits", "--json"}, 0, 100, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front() + " " + row.args.back());
    const CliRun run = Run(row.args);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    const Json reply = ParseJson(run.out);
    EXPECT_EQ(KeysOf(reply), (Keys{"count", "legal_notice_accepted", "success"}));
    EXPECT_EQ(Member(reply, L"count").IsDouble() ? Member(reply, L"count").GetDouble() : -1, row.count);
    EXPECT_EQ(Member(reply, L"legal_notice_accepted").IsBool() && Member(reply, L"legal_notice_accepted").GetBool(),
              row.accepted);
    EXPECT_EQ(Member(reply, L"success").IsBool() && Member(reply, L"success").GetBool(), row.success);
  }
}

void ExpectModelShape(const Json& model) {
  EXPECT_EQ(KeysOf(model), (Keys{"internal_name", "display_name", "debug_label", "caption", "cost", "aspect_ratios",
                                 "ref_img", "dest_img"}));
  EXPECT_TRUE(Member(model, L"cost").IsDouble());
  EXPECT_EQ(KeysOf(Member(model, L"ref_img")), (Keys{"min", "max", "scale_factor", "comp_influence"}));
  EXPECT_EQ(KeysOf(Member(model, L"dest_img")), (Keys{"min", "max", "scale_factor", "aspect_ratio_values"}));
  ASSERT_TRUE(Member(model, L"aspect_ratios").IsArray());
  for (const Json& ratio : Member(model, L"aspect_ratios").GetArray()) {
    EXPECT_EQ(KeysOf(ratio), (Keys{"display_name", "ratio"}));
  }
}

TEST_F(CliCommandTest, ModelsAndModelJson) {
  const CliRun all = Run({"models", "--json"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  const Json models = ParseJson(all.out);
  ASSERT_TRUE(models.IsArray());
  std::vector<std::string> names;
  for (const Json& model : models.GetArray()) {
    ExpectModelShape(model);
    names.push_back(TextOf(model, L"internal_name"));
  }
  // GENERATE, REMIX, BACKGROUND_REMOVAL in that order, as the catalogue lists them.
  EXPECT_EQ(names, (std::vector<std::string>{"qel-paint-v2", "qel-photo-xl", "qel-sketch-lite", "qel-remix-v1",
                                             "qel-remix-fast", "qel-cutout-v3", "qel-cutout-hd"}));

  const CliRun remix = Run({"models", "--usecase", "REMIX", "--usecase", "GENERATE", "--json", "--lang", "de-de"});
  ASSERT_EQ(remix.exitCode, 0) << remix.err;
  const Json remixModels = ParseJson(remix.out);
  ASSERT_TRUE(remixModels.IsArray());
  ASSERT_EQ(remixModels.GetArray().GetSize(), 5u);
  EXPECT_EQ(TextOf(remixModels.GetArray()[0], L"internal_name"), "qel-remix-v1");
  EXPECT_EQ(TextOf(remixModels.GetArray()[2], L"display_name"), "Malerisch");

  const CliRun one = Run({"model", "qel-paint-v2", "--json"});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  const Json model = ParseJson(one.out);
  ExpectModelShape(model);
  EXPECT_EQ(TextOf(model, L"display_name"), "Painterly");
  EXPECT_EQ(Member(model, L"cost").GetDouble(), 4);
  ASSERT_EQ(Member(model, L"aspect_ratios").GetArray().GetSize(), 4u);
  EXPECT_EQ(TextOf(Member(model, L"aspect_ratios").GetArray()[1], L"ratio"), "16:9");
}

TEST_F(CliCommandTest, ModelsTextIsOneLinePerModel) {
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  const Row rows[] = {
      {{"models", "--usecase", "GENERATE"},
       "qel-paint-v2\tPainterly\t4\t1:1,16:9,9:16,3:2\n"
       "qel-photo-xl\tPhotorealistic\t8\t1:1,16:9,4:3\n"
       "qel-sketch-lite\tQuick sketch\t1\t1:1\n"},
      {{"--app", "Tinselmoor", "models"},
       "qel-photo-xl\tPhotorealistic\t8\t1:1,16:9,4:3\n"
       "qel-remix-v1\tRemix\t5\t1:1,16:9,9:16\n"
       "qel-cutout-hd\tRemove background (HD)\t3\t-\n"
       "qel-cutout-v3\tRemove background\t1\t-\n"},
      {{"models", "--usecase", "BACKGROUND_REMOVAL_DEBUG", "--debug-names"},
       "qel-debug-cutout\tqel-debug-cutout (background_removal_debug)\t0\t-\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back());
    const CliRun run = Run(row.args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, row.out);
  }
}

}  // namespace
