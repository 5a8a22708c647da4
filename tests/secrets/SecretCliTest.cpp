// The qelgenai program with the canary as QELGENAI_TOKEN: every command, a
// refusal (HTTP 401) and an unreachable service. The canary must show in
// none of their output, in no file they wrote into their working folder and
// in nothing under the temporary folder they were given.
#include <GenerationRunHandler.h>
#include <QelUtils/SystemIO.h>
#include <ReferenceService.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CanaryScan.h"
#include "CliRunner.h"
#include "RefusingPeers.h"
#include "ScopedVariable.h"

namespace {

using QelCliTest::CliRun;

constexpr const char* kCanary = "canary-7f3a9c41e2d8b605";

TEST(SecretCliTest, CanaryShowsInNoOutputOrFile) {
  QelService::ReferenceService::Options options;
  options.token = kCanary;
  QelService::ReferenceService service(options);
  service.SetRunHandler(QelService::RunGenerationRequest);
  ASSERT_NE(service.Start(), 0) << service.LastError();
  QelSecretTest::RefusingPeers peers;
  std::string peerError;
  ASSERT_TRUE(peers.Start(peerError)) << peerError;
  const std::string otherUrl = peers.OtherTokenUrl();
  const std::string& closedUrl = peers.ClosedUrl();

  const std::string folder = QelCliTest::MakeFolder();
  ASSERT_FALSE(folder.empty());
  // The programs inherit a temporary folder of their own, inside `folder`.
  const std::string temp = QelToUtf8(SystemIO::Folder::CreateUnique(QelFromUtf8(folder).c_str(), L"tmp-"));
  ASSERT_FALSE(temp.empty());
  std::optional<QelTest::ScopedVariable> tempVariable;
  tempVariable.emplace(SystemIO::Environment::TempFolderVariable(), temp);

  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string url;  // the service it is pointed at
    bool succeeds;
  };
  const std::string serviceUrl = service.BaseUrl();
  const Row rows[] = {
      {"accept-terms", {"accept-terms"}, serviceUrl, true},
      {"models", {"models", "--json"}, serviceUrl, true},
      {"model", {"model", "qel-paint-v2"}, serviceUrl, true},
      {"credits", {"credits", "--json"}, serviceUrl, true},
      {"generate",
       {"generate", "--model", "qel-sketch-lite", "--prompt", "a kite", "--seed", "5", "--output", "kite.png"},
       serviceUrl,
       true},
      {"remove-background",
       {"remove-background", "kite.png", "--output", "cut.png", "--mask", "mask.png"},
       serviceUrl,
       true},
      {"credits refused", {"credits"}, otherUrl, false},
      {"generate refused",
       {"generate", "--model", "qel-sketch-lite", "--prompt", "a kite", "--output", "refused.png"},
       otherUrl,
       false},
      {"models unreachable", {"models"}, closedUrl, false},
      {"generate unreachable",
       {"generate", "--model", "qel-sketch-lite", "--prompt", "a kite", "--output", "gone.png"},
       closedUrl,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CliRun run =
        QelCliTest::RunCli(row.args, {{"QELGENAI_SERVICE_URL", row.url}, {"QELGENAI_TOKEN", kCanary}}, folder);
    EXPECT_EQ(run.exitCode == 0, row.succeeds) << run.out << run.err;
    if (!row.succeeds) {
      EXPECT_FALSE(run.err.empty());
    }
    EXPECT_FALSE(QelSecretTest::Holds(run.out, kCanary)) << run.out;
    EXPECT_FALSE(QelSecretTest::Holds(run.err, kCanary)) << run.err;
  }

  // The working folder holds the pictures and the runs' captured output.
  size_t seen = 0;
  const std::vector<std::string> found = QelSecretTest::FilesHolding(folder, kCanary, seen);
  for (const std::string& name : found) ADD_FAILURE() << "the canary is in " << name;
  EXPECT_GE(seen, 4u);

  tempVariable.reset();
  QelCliTest::RemoveFolder(folder);
}

}  // namespace
