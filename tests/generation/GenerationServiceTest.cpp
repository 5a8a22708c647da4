// Generations end to end over real HTTP against the reference service with
// its image work: every outcome a user can meet, each result format, and
// the stretch of a result to the source's size.
#include <GenerationImage.h>
#include <GenerationRunHandler.h>
#include <QelGenAI/AIToolsCommand.h>
#include <QelGenAI/ImgParams.h>
#include <QelUtils/Stream.h>
#include <QelUtils/SystemIO.h>
#include <QelWebService/ServiceSettings.h>
#include <ReferenceService.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "GenerationTestSupport.h"

namespace {

using namespace QelGenerationTest;

// Small pictures keep the test quick; the remix model answers at a size of
// its own so that the client has to stretch.
constexpr const char* kCatalog = R"({
  "aspect_ratio_dictionary": {"wide": {"display_name": "Wide", "numerator": "16", "denominator": "9"}},
  "models": [
    {"internal_name": "gen-png", "cost": 2, "aspect_ratios": ["wide"], "dest_img": {"max": 128},
     "task": "GENERATE", "output_format": "png", "needs_source": false},
    {"internal_name": "gen-jpeg", "cost": 2, "dest_img": {"max": 96},
     "task": "GENERATE", "output_format": "jpeg", "needs_source": false},
    {"internal_name": "gen-webp", "cost": 2, "dest_img": {"max": 64},
     "task": "GENERATE", "output_format": "webp", "needs_source": false},
    {"internal_name": "remix-small", "cost": 1, "task": "REMIX", "output_format": "webp",
     "needs_source": true, "output_size": [64, 48], "ref_img": {"min": 0, "max": 1024, "scale_factor": 1}},
    {"internal_name": "cutout", "cost": 1, "task": "BACKGROUND_REMOVAL", "output_format": "png",
     "needs_source": true},
    {"internal_name": "pricey", "cost": 1000, "task": "GENERATE", "needs_source": false}
  ],
  "usecase_models": {"Marrowby": {"GENERATE": ["gen-png"]}}
})";

// A plain grey ground with a dark square in the middle.
RImagePtr MakeSubject(int width, int height) {
  // The bounds are strict. For 160 x 120 the square covers x 41 to 119 and y 31 to 89.
  RImagePtr image(RIPCreateImageEx(R_IMG_BGRA_32, width, height, 0, 0, 2, nullptr, nullptr, nullptr));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = RIPGetImageDataPtr(image.get(), 0, y);
    for (int x = 0; x < width; ++x) {
      const bool inside = x > width / 4 && x < 3 * width / 4 && y > height / 4 && y < 3 * height / 4;
      const uint8_t grey = inside ? 0x20 : 0xC0;
      // The three colour bytes are equal, so the channel order does not matter, and every pixel is
      // opaque.
      row[4 * x + 0] = row[4 * x + 1] = row[4 * x + 2] = grey;
      row[4 * x + 3] = 0xFF;
    }
  }
  return image;
}

// Returns the fourth byte of the 4-byte pixel at (x, y), in the library's own row numbering.
uint8_t AlphaAt(_RIMAGE* image, int x, int y) { return RIPGetImageDataPtr(image, x, y)[3]; }

class GenerationServiceTest : public ::testing::Test {
 protected:
  // One service serves the whole suite. The catalogue is written to a temporary file that the
  // service reads through its options. The run handler is set before Start, and a Start result of
  // 0 ends the setup with the service's last error.
  static void SetUpTestSuite() {
    s_catalogPath = QelToUtf8(SystemIO::Path::GetTempFileNameW(nullptr, L"qelcatalog", L".json"));
    QelUtils::Stream file = QelUtils::FileStream::Create(QelFromUtf8(s_catalogPath).c_str());
    ASSERT_TRUE(file && file.Write(kCatalog, std::char_traits<char>::length(kCatalog)));
    file.Close();
    QelService::ReferenceService::Options options;
    options.catalogPath = s_catalogPath;
    s_service = std::make_unique<QelService::ReferenceService>(options);
    s_service->SetRunHandler(QelService::RunGenerationRequest);
    ASSERT_NE(s_service->Start(), 0) << s_service->LastError();
  }

  // The service is destroyed before its catalogue file is deleted.
  static void TearDownTestSuite() {
    s_service.reset();
    SystemIO::File::Delete(QelFromUtf8(s_catalogPath).c_str());
  }

  // Saves the process-wide settings before pointing them at the shared service with its valid
  // token. The destructor restores them.
  GenerationServiceTest() : m_previous(QelWebService::GetServiceSettings()) { Connect(s_service->Token()); }

  ~GenerationServiceTest() override {
    QelWebService::SetServiceSettings(m_previous);
    // Clearing the reply cache keeps a cached answer from one test out of the next.
    QelWebService::ClearReplyCache();
  }

  // The cache is cleared whenever the settings change, so replies given under the old token are
  // not reused.
  static void Connect(const std::string& token) {
    QelWebService::ServiceSettings settings;
    settings.baseUrl = s_service->BaseUrl();
    settings.token = token;
    QelWebService::SetServiceSettings(settings);
    QelWebService::ClearReplyCache();
  }

  // Only the model name varies per call; prompt, seed, strength and aspect ratio stay fixed. The
  // catalogue entry decides the result's format and size.
  static AITools::AIToolsCommandResponse Run(const std::string& modelName, _RIMAGE* source,
                                             const std::string& aspectRatio = "16:9") {
    const AITools::Model model = MakeModel(modelName);
    AITools::ImgParams params;
    params.model = &model;
    params.prompt = L"a red ball";
    params.seed = 7;
    params.strength = 0.5;
    params.aspectRatio = QelFromUtf8(aspectRatio);
    AITools::AIToolsCommand command;
    return command.RunGeneration(params, source);
  }

  static inline std::unique_ptr<QelService::ReferenceService> s_service;
  static inline std::string s_catalogPath;
  QelWebService::ServiceSettings m_previous;
};

// Each row resets the account to 10 credits. Generation models cost 2 (leaving 8) and remix and
// cutout cost 1 (leaving 9); every refusal leaves 10. At 16:9, a long side of 128 gives 128 x 72,
// 96 gives 54 and 64 gives 36. remix-small answers at 64 x 48 and is stretched to the 640 x 480
// source.
TEST_F(GenerationServiceTest, EveryOutcomeOverHttp) {
  struct Row {
    const char* name;
    const char* model;
    std::optional<std::pair<int, int>> source;
    bool accepted;
    bool image;
    int creditsAfter;  // the account starts with 10
    std::string message;
    int width = 0;
    int height = 0;
  };
  const Row rows[] = {
      {"legal notice not accepted", "gen-png", std::nullopt, false, false, 10, "EULA not accepted"},
      {"unknown model", "no-such-model", std::nullopt, true, false, 10, "Unknown model: no-such-model"},
      {"source required", "remix-small", std::nullopt, true, false, 10, "A source image is required"},
      {"source past the decoder's limits", "cutout", std::make_pair(QelService::kMaxGenerationSide + 1, 2), true, false,
       10, "The source image is too large"},
      {"source past the model's limit", "remix-small", std::make_pair(1025, 16), true, false, 10,
       "The source image is too large"},
      {"not enough credits", "pricey", std::nullopt, true, false, 10, "Not enough credits"},
      {"generated PNG", "gen-png", std::nullopt, true, true, 8, "Success", 128, 72},
      {"generated JPEG", "gen-jpeg", std::nullopt, true, true, 8, "Success", 96, 54},
      {"generated WebP", "gen-webp", std::nullopt, true, true, 8, "Success", 64, 36},
      {"remix stretched to the source", "remix-small", std::make_pair(640, 480), true, true, 9, "Success", 640, 480},
      {"background removal", "cutout", std::make_pair(160, 120), true, true, 9, "Success", 160, 120},
  };
  // pricey costs 1000 against 10 credits. 1025 exceeds remix-small's ref_img max of 1024.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    s_service->SetAccount(s_service->Token(), 10, row.accepted);
    // Only rows that give a size build a source. The others pass a null pointer.
    RImagePtr source = row.source ? MakeSubject(row.source->first, row.source->second) : nullptr;
    const std::vector<uint8_t> before = source ? Pixels(source.get()) : std::vector<uint8_t>{};
    const AITools::AIToolsCommandResponse result = Run(row.model, source.get());
    EXPECT_EQ(QelToUtf8(result.message), row.message);
    EXPECT_EQ(result.credits, row.creditsAfter);
    EXPECT_EQ(s_service->GetCredits(s_service->Token()), row.creditsAfter);
    // A mismatch here stops the test; rows without an image skip the size checks below.
    ASSERT_EQ(result.image != nullptr, row.image);
    // The caller's source must come back untouched, whatever the outcome.
    if (source) {
      EXPECT_EQ(Pixels(source.get()), before);
    }
    if (!result.image) continue;
    EXPECT_EQ(RIPGetWidth(result.image.get()), row.width);
    EXPECT_EQ(RIPGetHeight(result.image.get()), row.height);
  }
}

// (2, 2) lies on the grey ground outside the square, and (80, 60) lies inside it.
TEST_F(GenerationServiceTest, BackgroundRemovalComesBackTransparentAroundTheSubject) {
  s_service->SetAccount(s_service->Token(), 10, true);
  RImagePtr source = MakeSubject(160, 120);
  const AITools::AIToolsCommandResponse result = Run("cutout", source.get());
  ASSERT_TRUE(result.image) << QelToUtf8(result.message);
  EXPECT_EQ(AlphaAt(result.image.get(), 2, 2), 0);
  EXPECT_EQ(AlphaAt(result.image.get(), 80, 60), 255);
}

// With a token the service does not know, no account answers, so credits report -1.
TEST_F(GenerationServiceTest, WrongTokenIsUnauthorized) {
  Connect("not-the-token");
  const AITools::AIToolsCommandResponse result = Run("gen-png", nullptr);
  EXPECT_FALSE(result.image);
  EXPECT_EQ(result.credits, -1);
  EXPECT_EQ(QelToUtf8(result.message), "Unauthorized");
}

// The run and the download of its result share one connection; the
// generation after it connects once more, so nothing stays open between
// calls.
TEST_F(GenerationServiceTest, AGenerationWithAReturnedFileUsesOneConnection) {
  s_service->SetAccount(s_service->Token(), 10, true);
  // Two rounds: if a connection stayed open after the first, the second would open none and show a
  // difference of 0.
  for (const char* round : {"first", "second"}) {
    SCOPED_TRACE(round);
    const uint64_t before = s_service->AcceptedConnections();
    const AITools::AIToolsCommandResponse result = Run("gen-png", nullptr);
    ASSERT_TRUE(result.image) << QelToUtf8(result.message);
    EXPECT_EQ(s_service->AcceptedConnections() - before, 1u);
  }
}

}  // namespace
