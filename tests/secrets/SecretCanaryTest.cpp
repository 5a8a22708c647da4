// A canary token, set as the service token, runs through catalogue queries,
// credits, generations, failures (HTTP 401, a refused connection, a result
// file on another origin, a timeout) and SaveImageToTempPNG. Afterwards it
// must appear in no error text, in nothing printed to stdout or stderr, and
// in no name or content of a file under the temporary folder (which holds
// the download folder). The process gets a temporary folder of its own.
#include <GenerationRunHandler.h>
#include <QelGenAI/CreditsCommand.h>
#include <QelGenAI/GenerateUtils.h>
#include <QelHost/HostQueries.h>
#include <QelUtils/Stream.h>
#include <QelUtils/SystemIO.h>
#include <QelWebService/KelvoCommand.h>
#include <QelWebService/ServiceSettings.h>
#include <ReferenceService.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CanaryScan.h"
#include "LoopbackTestState.h"
#include "RefusingPeers.h"
#include "ScriptedTransport.h"

namespace {

using AITools::GenerateUtils;
using Singleton = QelUtils::Singleton<GenerateUtils, 0>;
using Texts = std::vector<std::string>;

// This is the token the service is given and the client sends. Holds looks for it as UTF-8, UTF-16
// and UTF-32 bytes.
constexpr const char* kCanary = "canary-7f3a9c41e2d8b605";

// The service starts with 50 credits, so "pricey" at a cost of 100000 must fail for lack of
// credits. The run handler delays "slow" past the timeout row's 300 ms. The use-case key matches
// the application id set in SetUp.
constexpr const char* kCatalog = R"({"models":[
  {"internal_name":"gen-small","cost":1,"task":"GENERATE","needs_source":false,"dest_img":{"max":64}},
  {"internal_name":"remix-small","cost":1,"task":"REMIX","needs_source":true,"output_format":"webp"},
  {"internal_name":"slow","cost":1,"task":"GENERATE","needs_source":false,"dest_img":{"max":64}},
  {"internal_name":"pricey","cost":100000,"task":"GENERATE","needs_source":false}],
  "usecase_models":{"Marrowby":{"GENERATE":["gen-small","slow","pricey"],"REMIX":["remix-small"]}}})";

// Fills a BGRA picture whose byte values wrap through the uint8_t cast; for example x = 90 gives
// 270, stored as 14. The left half is opaque and the right half has alpha 0x80.
RImagePtr MakeImage(int width, int height) {
  RImagePtr image(RIPCreateImageEx(R_IMG_BGRA_32, width, height, 0, 0, 2, nullptr, nullptr, nullptr));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = RIPGetImageDataPtr(image.get(), 0, y);
    for (int x = 0; x < width; ++x) {
      row[4 * x + 0] = static_cast<uint8_t>(x * 3);
      row[4 * x + 1] = static_cast<uint8_t>(y * 5);
      row[4 * x + 2] = 0x80;
      row[4 * x + 3] = static_cast<uint8_t>(x < width / 2 ? 0xFF : 0x80);
    }
  }
  return image;
}

class SecretCanaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Enter comes first, because m_temp and the catalogue file live in the folder it provides.
    ASSERT_TRUE(m_state.Enter(L"qel-secret-"));
    m_temp = m_state.TempFolder();
    m_catalogPath = m_temp + "/catalog.json";
    QelUtils::Stream file = QelUtils::FileStream::Create(QelFromUtf8(m_catalogPath).c_str());
    // The length excludes the terminating NUL, so the file holds the JSON text only.
    ASSERT_TRUE(file && file.Write(kCatalog, std::char_traits<char>::length(kCatalog)));
    file.Close();

    QelService::ReferenceService::Options options;
    options.catalogPath = m_catalogPath;
    options.token = kCanary;
    options.startingCredits = 50;
    m_service = std::make_unique<QelService::ReferenceService>(options);
    // The 1500 ms sleep for "slow" outlasts the 300 ms request timeout that the timeout row sets,
    // so that generation ends in a timeout rather than a reply.
    m_service->SetRunHandler([](const QelService::RunRequest& request) {
      if (request.body.GetStringOrEmpty(L"model") == L"slow")
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      return QelService::RunGenerationRequest(request);
    });
    // Start returns 0 on failure, with the reason in LastError.
    ASSERT_NE(m_service->Start(), 0) << m_service->LastError();

    QelHost::SetOnlineAIAllowed(true);
    QelHost::SetApplicationId(QelString(L"Marrowby"));
    Connect(m_service->BaseUrl());
    // The singleton is released only after the settings and host values are in place, so any
    // instance made afterwards starts from them.
    Singleton::ReleaseInstance(false);
    // Capture begins last in SetUp and is read back in the test body, so it covers every row.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }

  void TearDown() override {
    // The service is destroyed before Restore undoes what Enter changed.
    m_service.reset();
    m_state.Restore();
  }

  // Each call replaces the whole settings, always with the canary as token. It clears cached
  // replies so that one from an earlier URL is not reused. Rows call it to repoint the client.
  static void Connect(const std::string& baseUrl, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    QelWebService::ServiceSettings settings;
    settings.baseUrl = baseUrl;
    settings.token = kCanary;
    settings.connectTimeout = std::chrono::seconds(5);
    settings.requestTimeout = timeout;
    QelWebService::SetServiceSettings(settings);
    QelWebService::ClearReplyCache();
  }

  // A generation with the model of that name (from the catalogue read at
  // the start); its message and whether a picture came back.
  static Texts Generate(const AITools::Model* model, _RIMAGE* source) {
    AITools::ImgParams params;
    params.model = model;
    params.prompt = L"a boat";
    params.seed = 3;
    params.strength = 0.5;
    const AITools::AIToolsCommandResponse result = GenerateUtils::GetInstance().ApplyAlgorithm(params, source);
    // The result is two texts: the message, and whether an image came back.
    return {QelToUtf8(result.message), result.image ? "image" : "no image"};
  }

  // The command layer's own reply texts for a credits count.
  static Texts CountReply() {
    CreditsCommand command;
    QelWebService::KelvoCommandRequest request = command.CreateRequest(L"count");
    const QelWebService::KelvoCommandResponse reply = command.SendCommand(request);
    const KelvoCreditsCommandResponse counted = command.GetCount();
    // The command's own error and body texts are returned, with the count, so that they are
    // checked for the canary too.
    return {QelToUtf8(reply.m_error), QelToUtf8(reply.m_body), std::to_string(counted.count)};
  }

  QelTest::LoopbackTestState m_state;
  std::string m_temp;
  std::string m_catalogPath;
  std::unique_ptr<QelService::ReferenceService> m_service;
};

TEST_F(SecretCanaryTest, CanaryShowsNowhere) {
  GenerateUtils& utils = GenerateUtils::GetInstance();
  // All four catalogue models must be found across the two use cases.
  ASSERT_EQ(utils.GetModels({AITools::EModelUseCase::Generate, AITools::EModelUseCase::Remix}).size(), 4u);
  const AITools::Model* generate = utils.GetModel(L"gen-small");
  const AITools::Model* remix = utils.GetModel(L"remix-small");
  const AITools::Model* slow = utils.GetModel(L"slow");
  const AITools::Model* pricey = utils.GetModel(L"pricey");
  ASSERT_TRUE(generate && remix && slow && pricey);
  RImagePtr source = MakeImage(96, 64);

  QelSecretTest::RefusingPeers peers;
  std::string peerError;
  ASSERT_TRUE(peers.Start(peerError)) << peerError;
  const std::string otherUrl = peers.OtherTokenUrl();
  // This reference lives as long as peers, which lasts to the end of the test.
  const std::string& closedUrl = peers.ClosedUrl();

  struct Row {
    const char* name;
    std::function<Texts()> run;
  };
  const std::string serviceUrl = m_service->BaseUrl();
  // The rows run in order and share the service settings. The first generation runs before the
  // legal notice is accepted, and the next row accepts it. The HTTP 401 and refused-connection
  // rows repoint the client, the timeout row points back with 300 ms, and the last row restores
  // the default timeout.
  const Row rows[] = {
      {"generation before the legal notice", [&] { return Generate(generate, nullptr); }},
      {"credits and the legal notice",
       [&] {
         CreditsCommand command;
         const KelvoCreditsCommandResponse accepted = command.AcceptAILegalNotice();
         Texts texts = CountReply();
         texts.push_back(std::to_string(accepted.count));
         return texts;
       }},
      {"generation", [&] { return Generate(generate, nullptr); }},
      {"remix", [&] { return Generate(remix, source.get()); }},
      {"remix without a source", [&] { return Generate(remix, nullptr); }},
      {"not enough credits", [&] { return Generate(pricey, nullptr); }},
      {"HTTP 401",
       [&] {
         // The other service knows another token, so the canary is refused with HTTP 401. Both the
         // generation's texts and the credits texts are checked.
         Connect(otherUrl);
         Texts texts = Generate(generate, nullptr);
         for (std::string& text : CountReply()) texts.push_back(text);
         return texts;
       }},
      {"refused connection",
       [&] {
         Connect(closedUrl);
         Texts texts = Generate(generate, nullptr);
         for (std::string& text : CountReply()) texts.push_back(text);
         return texts;
       }},
      {"timeout",
       [&] {
         Connect(serviceUrl, std::chrono::milliseconds(300));
         return Generate(slow, nullptr);
       }},
      {"result file on another origin",
       [&] {
         // The scripted transport lasts only for this lambda.
         QelTest::ScopedScriptedTransport transport;
         QelWebService::ServiceSettings settings = QelWebService::GetServiceSettings();
         settings.token = kCanary;
         // The token is set to the canary again, so the scripted requests carry it.
         QelWebService::SetServiceSettings(settings);
         transport->Reply("GenAI", "run",
                          QelTest::Envelope::Success(R"({"credits":3})")
                              .WithFile("dst_image", "not read", "http://elsewhere.test:8443/result.png"));
         Texts texts = Generate(generate, nullptr);
         // Whatever the layer did with the foreign URL, the token never went there.
         for (const QelTest::RecordedRequest& request : transport->Requests()) {
           // Requests to the scripted base URL may carry the token. For every other request, the
           // headers and URL are added to the texts, so the check below fails if the token went
           // there.
           if (request.url.rfind(QelTest::ScopedScriptedTransport::kBaseUrl, 0) == 0) continue;
           for (const auto& header : request.headers) texts.push_back(header.first + ": " + header.second);
           texts.push_back(request.url);
         }
         return texts;
       }},
      {"picture saved to a temporary file",
       [&] {
         Connect(serviceUrl);
         // The saved file is also scanned afterwards, and counts toward the two files that must be
         // seen.
         const QelString path = utils.SaveImageToTempPNG(source.get());
         return Texts{QelToUtf8(path)};
       }},
  };
  std::vector<std::string> everyText;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& text : row.run()) {
      // Each text is checked as it comes, and also joined with its row name for the checks below.
      EXPECT_FALSE(QelSecretTest::Holds(text, kCanary)) << text;
      everyText.push_back(row.name + std::string(": ") + text);
    }
  }
  // GetCaptured* ends the capture that SetUp began.
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(QelSecretTest::Holds(out, kCanary)) << out;
  EXPECT_FALSE(QelSecretTest::Holds(err, kCanary)) << err;

  // The runs did reach the service and fail the ways they should, so the
  // texts above are the real ones.
  const std::string all = [&] {
    std::string joined;
    for (const std::string& text : everyText) joined += text + "\n";
    return joined;
  }();
  // This proves the plain "generation" row succeeded and the 401 row was refused, so the texts
  // checked were real replies.
  EXPECT_NE(all.find("generation: Success"), std::string::npos) << all;
  EXPECT_NE(all.find("HTTP 401: Unauthorized"), std::string::npos) << all;

  size_t seen = 0;
  // The scan covers both file names and file contents under m_temp, in all three encodings.
  const std::vector<std::string> found = QelSecretTest::FilesHolding(m_temp, kCanary, seen);
  for (const std::string& name : found) ADD_FAILURE() << "the canary is in " << name;
  EXPECT_GE(seen, 2u);  // the catalogue and the saved picture at least
  const std::string downloads = QelToUtf8(QelWebService::CWebServiceFiles::GetDownloadFolder());
  // The download folder must start with m_temp, or the scan above would have missed it.
  EXPECT_EQ(downloads.rfind(m_temp, 0), 0u) << downloads << " is outside " << m_temp;
}

}  // namespace
