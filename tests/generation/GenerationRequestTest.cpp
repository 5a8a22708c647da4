// The request half of a generation: what goes on the wire for "run".
#include <QelGenAI/AIToolsCommand.h>
#include <QelGenAI/ImgParams.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "GenerationTestSupport.h"
#include "ScriptedTransport.h"

namespace {

using namespace QelGenerationTest;
using QelTest::Envelope;

// The JSON body of the one recorded "run", wherever it travelled.
Json::Object SentBody(const QelTest::RecordedRequest& request) {
  // The plain body is the default. In a multipart request the part named "body" replaces it, and
  // if there are several, the last one wins.
  const std::string* text = &request.body;
  for (const QelWebService::HttpPart& part : request.parts) {
    if (part.name == "body") text = &part.data;
  }
  return ParseJson(*text).GetObject();
}

// A missing member or one of the wrong type yields a marker text that matches no expected value,
// so the comparison fails.
std::string Text(const Json::Object& body, const wchar_t* key) {
  const Json* value = body.GetValue(key);
  return value != nullptr && value->IsString() ? QelToUtf8(value->GetString()) : "<not a string>";
}

double Number(const Json::Object& body, const wchar_t* key) {
  const Json* value = body.GetValue(key);
  // NaN compares unequal to everything, itself included, so a missing or non-numeric member always
  // fails EXPECT_EQ.
  return value != nullptr && value->IsDouble() ? value->GetDouble() : std::nan("");
}

class GenerationRequestTest : public ::testing::Test {
 protected:
  // Every run gets a scripted failure reply, so no result is fetched and only the outgoing request
  // is examined.
  GenerationRequestTest() : m_model(MakeModel("brush-v2")) {
    m_transport->Reply("GenAI", "run", Envelope::Failure("refused", R"({"credits": 1})"));
  }

  // Exactly one request should be recorded per run. If none is, an empty record comes back, so the
  // checks that follow fail instead of reading past the vector.
  QelTest::RecordedRequest Run(AITools::ImgParams& params, _RIMAGE* source = nullptr) {
    AITools::AIToolsCommand command;
    command.RunGeneration(params, source);
    const std::vector<QelTest::RecordedRequest> requests = m_transport->Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? QelTest::RecordedRequest{} : requests.back();
  }

  QelTest::ScopedScriptedTransport m_transport;
  AITools::Model m_model;
};

// Both a fully set and a default ImgParams must produce exactly ten members, so empty strings and
// zero numbers are sent, not dropped.
TEST_F(GenerationRequestTest, BodyHasTheTenMembersAsSet) {
  struct Row {
    const char* name;
    AITools::ImgParams params;
  };
  AITools::ImgParams full;
  full.prompt = L"a lighthouse at dusk";
  full.promptLanguage = L"en";
  full.promptPrefix = L"oil painting of";
  full.promptSuffix = L", high detail";
  full.negativePrompt = L"people";
  full.seed = 42;
  full.strength = 0.75;
  full.guidanceScale = 7.5;
  full.aspectRatio = L"16:9";
  const Row rows[] = {{"every field set", full}, {"every field empty or zero", AITools::ImgParams{}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Requests recorded for the previous row would make Run see two.
    m_transport->ClearRequests();
    AITools::ImgParams params = row.params;
    // The rows carry no model, so the pointer is set on the copy.
    params.model = &m_model;
    const QelTest::RecordedRequest sent = Run(params);
    EXPECT_EQ(sent.path, "/v1/GenAI/run");
    EXPECT_TRUE(sent.parts.empty()) << "no file without a source image";
    const Json::Object body = SentBody(sent);
    EXPECT_EQ(body.GetSize(), 10u);
    // The internal name is sent, never the caption or label that MakeModel also fills in.
    EXPECT_EQ(Text(body, L"model"), "brush-v2");
    EXPECT_EQ(Text(body, L"prompt"), QelToUtf8(row.params.prompt));
    EXPECT_EQ(Text(body, L"prompt_language"), QelToUtf8(row.params.promptLanguage));
    EXPECT_EQ(Text(body, L"prompt_prefix"), QelToUtf8(row.params.promptPrefix));
    EXPECT_EQ(Text(body, L"prompt_suffix"), QelToUtf8(row.params.promptSuffix));
    EXPECT_EQ(Text(body, L"negative_prompt"), QelToUtf8(row.params.negativePrompt));
    EXPECT_EQ(Text(body, L"aspect_ratio"), QelToUtf8(row.params.aspectRatio));
    EXPECT_EQ(Number(body, L"seed"), static_cast<double>(row.params.seed));
    EXPECT_EQ(Number(body, L"strength"), row.params.strength);
    EXPECT_EQ(Number(body, L"guidance_scale"), row.params.guidanceScale);
  }
}

// A double carries 53 bits of precision, so seeds above 2^53 round to the nearest representable
// value, with ties going to the even one. 2^64 - 1 rounds up to 2^64, a value no uint64_t can
// hold, so the row states it only as a double.
TEST_F(GenerationRequestTest, SeedGoesOutAsTheNearestDoubleTiesToEven) {
  struct Row {
    uint64_t seed;
    double sent;
  };
  const Row rows[] = {
      {0, 0.0},
      {9007199254740992ULL, 9007199254740992.0},          // 2^53, exact
      {9007199254740993ULL, 9007199254740992.0},          // 2^53 + 1: tie, to even (down)
      {9007199254740995ULL, 9007199254740996.0},          // 2^53 + 3: tie, to even (up)
      {9223372036854775808ULL, 9223372036854775808.0},    // 2^63 stays positive
      {9223372036854776832ULL, 9223372036854775808.0},    // 2^63 + 1024: tie, down
      {9223372036854778880ULL, 9223372036854779904.0},    // 2^63 + 3 * 1024: tie, up
      {9223372036854776833ULL, 9223372036854777856.0},    // just past the tie: up
      {18446744073709551615ULL, 18446744073709551616.0},  // 2^64 - 1 rounds to 2^64
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.seed));
    m_transport->ClearRequests();
    AITools::ImgParams params;
    params.model = &m_model;
    params.seed = row.seed;
    const QelTest::RecordedRequest sent = Run(params);
    EXPECT_EQ(Number(SentBody(sent), L"seed"), row.sent);
  }
}

// The source travels as a second part named src_image, after the body part. It is a PNG at its own
// 640 x 480 and must equal the encoder's own output for that image. The caller's image must keep
// both its pixels and its BGRA type.
TEST_F(GenerationRequestTest, SourceTravelsAsPngOfItsOwnSizeAndStaysTheCallers) {
  RImagePtr source = MakeSource(640, 480);
  const std::vector<uint8_t> before = Pixels(source.get());
  AITools::ImgParams params;
  params.model = &m_model;
  params.prompt = L"remix";
  const QelTest::RecordedRequest sent = Run(params, source.get());
  ASSERT_EQ(sent.parts.size(), 2u);
  EXPECT_EQ(sent.parts[0].name, "body");
  EXPECT_EQ(SentBody(sent).GetSize(), 10u);
  EXPECT_EQ(sent.parts[1].name, "src_image");
  const std::string& png = sent.parts[1].data;
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(PngSize(png), std::make_pair(640u, 480u));
  // Same bytes as the encoder gives for the image on its own.
  EXPECT_EQ(png, PngFile(640, 480));
  EXPECT_EQ(Pixels(source.get()), before);
  EXPECT_EQ(RIPGetImageType(source.get()), R_IMG_BGRA_32);
}

}  // namespace
