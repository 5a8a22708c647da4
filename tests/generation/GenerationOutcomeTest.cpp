// The reply half of a generation with a scripted service: every outcome the
// host can see, and the size of the returned image.
#include <QelGenAI/AIToolsCommand.h>
#include <QelGenAI/GenerateUtils.h>
#include <QelGenAI/ImgParams.h>
#include <QelHost/HostQueries.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "GenerationTestSupport.h"
#include "ScriptedTransport.h"

namespace {

using namespace QelGenerationTest;
using QelTest::Envelope;
using QelTest::RawReply;
using QelWebService::HttpResponse;

// Fixture for runs of one generation against a scripted reply: it holds a scripted transport for
// the whole test, plus a model and the parameters that point at it.
class GenerationOutcomeTest : public ::testing::Test {
 protected:
  // The parameters keep the address of the fixture's own model, so that pointer stays valid for as
  // long as the fixture lives.
  GenerationOutcomeTest() : m_model(MakeModel("brush-v2")) { m_params.model = &m_model; }

  // A fresh command for each call, so two runs in one test share nothing but the transport; a null
  // source means the request carries no source image.
  AITools::AIToolsCommandResponse Run(_RIMAGE* source) {
    AITools::AIToolsCommand command;
    return command.RunGeneration(m_params, source);
  }

  QelTest::ScopedScriptedTransport m_transport;
  AITools::Model m_model;
  AITools::ImgParams m_params;
};

// Credits read -1 when the reply body is not a JSON object holding "credits", and 0 only where
// nothing was sent. A successful envelope still yields kGenericError and no image unless a
// readable image comes back under "dst_image". For example, "success, file under another name"
// reads 5 credits but gives no image.
TEST_F(GenerationOutcomeTest, EveryReplyGivesItsOutcome) {
  const std::string png = PngFile(8, 6);
  struct Row {
    const char* name;
    std::variant<Envelope, RawReply> reply;
    bool image;
    int credits;
    std::string message;
    bool messageIsPrefix = false;
  };
  const Row rows[] = {
      {"refused with credits", Envelope::Failure("EULA not accepted", R"({"credits": 3})"), false, 3,
       "EULA not accepted"},
      {"refused without text", Envelope::Failure("", R"({"credits": 3})"), false, 3, ""},
      {"refused, body not JSON", Envelope::Failure("Not enough credits", "few"), false, -1, "Not enough credits"},
      {"refused, body an array", Envelope::Failure("Unknown model: x", "[3]"), false, -1, "Unknown model: x"},
      {"refused, with an image anyway", Envelope::Failure("no", R"({"credits": 2})").WithFile("dst_image", png), false,
       2, "no"},
      {"success without a file", Envelope::Success(R"({"credits": 5})"), false, 5, kGenericError},
      {"success, body not JSON", Envelope::Success("{"), false, -1, kGenericError},
      {"success, body without credits", Envelope::Success(R"({"left": 5})").WithFile("dst_image", png), true, -1,
       "Success"},
      {"success, file under another name", Envelope::Success(R"({"credits": 5})").WithFile("image", png), false, 5,
       kGenericError},
      {"success, empty file", Envelope::Success(R"({"credits": 5})").WithFile("dst_image", ""), false, 5,
       kGenericError},
      {"success, file not an image", Envelope::Success(R"({"credits": 5})").WithFile("dst_image", "GIF89a junk"), false,
       5, kGenericError},
      {"success with the image", Envelope::Success(R"({"credits": 5})").WithFile("dst_image", png), true, 5, "Success"},
      {"unauthorized", RawReply::Status(401, R"({"success": false, "error": "Unauthorized"})"), false, -1,
       "Unauthorized"},
      {"unreachable", RawReply::Failure(HttpResponse::Error::Connect, "connection refused"), false, -1,
       "Cannot reach the service", true},
  };
  // Each row makes its own scoped transport, so the Count of 1 checked below counts only that
  // row's single run.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QelTest::ScopedScriptedTransport transport;
    // std::visit calls the Reply overload that fits whichever of Envelope or RawReply the row
    // holds.
    std::visit([&](const auto& reply) { transport->Reply("GenAI", "run", reply); }, row.reply);
    const AITools::AIToolsCommandResponse result = Run(nullptr);
    EXPECT_EQ(result.image != nullptr, row.image);
    EXPECT_EQ(result.credits, row.credits);
    const std::string message = QelToUtf8(result.message);
    // The unreachable case adds the network library's reason after the fixed text, so only the
    // start is compared.
    if (row.messageIsPrefix) {
      EXPECT_EQ(message.substr(0, row.message.size()), row.message) << message;
    } else {
      EXPECT_EQ(message, row.message);
    }
    EXPECT_EQ(transport->Count("GenAI", "run"), 1u);
  }
}

// A 100x50 reply is stretched to a 640x480 source into a new image, and the source's pixels are
// left unchanged. With no source, the reply keeps its own size.
TEST_F(GenerationOutcomeTest, ResultTakesTheSourceSizeOrKeepsItsOwn) {
  m_transport->Reply("GenAI", "run", Envelope::Success(R"({"credits": 1})").WithFile("dst_image", PngFile(100, 50)));
  RImagePtr source = MakeSource(640, 480);
  const std::vector<uint8_t> before = Pixels(source.get());
  const AITools::AIToolsCommandResponse stretched = Run(source.get());
  ASSERT_TRUE(stretched.image);
  EXPECT_EQ(RIPGetWidth(stretched.image.get()), 640);
  EXPECT_EQ(RIPGetHeight(stretched.image.get()), 480);
  EXPECT_NE(stretched.image.get(), source.get());
  EXPECT_EQ(Pixels(source.get()), before);

  const AITools::AIToolsCommandResponse own = Run(nullptr);
  ASSERT_TRUE(own.image);
  EXPECT_EQ(RIPGetWidth(own.image.get()), 100);
  EXPECT_EQ(RIPGetHeight(own.image.get()), 50);
}

// Encoding fails before anything is sent, so the transport sees no request, credits stay 0 rather
// than -1, and the source keeps its alpha type.
TEST_F(GenerationOutcomeTest, SourceThatCannotBeEncodedSendsNothing) {
  // An alpha image is no colour picture: the encoder gives nothing for it.
  RImagePtr alphaOnly(RIPCreateImageEx(R_IMG_ALPHA_8, 16, 16, 0, 0, 2, nullptr, nullptr, nullptr));
  ASSERT_TRUE(alphaOnly);
  ASSERT_TRUE(AITools::EncodeRIMAGEToPNG(alphaOnly.get(), 16, 16).IsEmpty());
  m_transport->Reply("GenAI", "run", Envelope::Success(R"({"credits": 1})").WithFile("dst_image", PngFile(4, 4)));
  const AITools::AIToolsCommandResponse result = Run(alphaOnly.get());
  EXPECT_FALSE(result.image);
  EXPECT_EQ(result.credits, 0);
  EXPECT_EQ(QelToUtf8(result.message), kGenericError);
  EXPECT_EQ(m_transport->Count(), 0u);
  EXPECT_EQ(RIPGetImageType(alphaOnly.get()), R_IMG_ALPHA_8);
}

// The singleton is released before and after, so the call runs on a freshly made instance and none
// is left for later tests. Online AI is then reset to its default. A refusal gives an empty
// message, not kGenericError, and sends nothing.
TEST_F(GenerationOutcomeTest, RefusedOnlineAISendsNothing) {
  QelHost::SetOnlineAIAllowed(false);
  using Singleton = QelUtils::Singleton<AITools::GenerateUtils, 0>;
  Singleton::ReleaseInstance(false);
  AITools::AIToolsCommandResponse result = Singleton::GetInstance().ApplyAlgorithm(m_params, nullptr);
  Singleton::ReleaseInstance(false);
  QelHost::SetOnlineAIAllowed(std::nullopt);
  EXPECT_FALSE(result.image);
  EXPECT_EQ(result.credits, 0);
  EXPECT_TRUE(result.message.empty());
  EXPECT_EQ(m_transport->Count(), 0u);
}

}  // namespace
