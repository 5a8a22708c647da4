// generate and remove-background through the program: files written and
// readable, the --json shape, the mask, and failures.
#include <QelGenAI/ImageFiles.h>
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <string>
#include <vector>

#include "CliFixture.h"

namespace {

using namespace QelCliTest;

const Json& Member(const Json& object, const wchar_t* key) {
  static const Json kNull;
  const Json* value = object.IsObject() ? object.GetObject().GetValue(key) : nullptr;
  return value != nullptr ? *value : kNull;
}

double NumberOf(const Json& object, const wchar_t* key) {
  const Json& value = Member(object, key);
  return value.IsDouble() ? value.GetDouble() : -1;
}

RImagePtr Decode(const std::string& path) {
  const std::string bytes = ReadFile(path);
  return AITools::DecodeImageFile(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// A greyscale PNG's pixels, top row first; empty unless the file is one.
std::vector<uint8_t> ReadGreyPng(const std::string& path, int& width, int& height) {
  const std::string bytes = ReadFile(path);
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&info, bytes.data(), bytes.size())) return {};
  const bool grey = (info.format & PNG_FORMAT_FLAG_COLOR) == 0 && (info.format & PNG_FORMAT_FLAG_ALPHA) == 0;
  info.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(info));
  if (!png_image_finish_read(&info, nullptr, pixels.data(), 0, nullptr) || !grey) return {};
  width = static_cast<int>(info.width);
  height = static_cast<int>(info.height);
  return pixels;
}

class CliGenerateTest : public CliFixture {};

TEST_F(CliGenerateTest, GenerateRemixAndCutoutWriteReadableFiles) {
  const CliRun generated = Run({"generate", "--model", "qel-paint-v2", "--prompt", "a red ball on blue", "--seed", "42",
                                "--aspect-ratio", "16:9", "--output", "generated.png", "--json"});
  ASSERT_EQ(generated.exitCode, 0) << generated.err;
  const Json reply = ParseJson(generated.out);
  EXPECT_EQ(QelToUtf8(Member(reply, L"message").GetString()), "Success");
  EXPECT_EQ(NumberOf(reply, L"credits"), 96);
  EXPECT_TRUE(Member(reply, L"mask").IsNull());
  const Json& image = Member(reply, L"image");
  EXPECT_EQ(QelToUtf8(Member(image, L"path").GetString()), "generated.png");
  EXPECT_EQ(NumberOf(image, L"width"), 1024);
  EXPECT_EQ(NumberOf(image, L"height"), 576);
  RImagePtr decoded = Decode(PathOf("generated.png"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(RIPGetWidth(decoded.get()), 1024);
  EXPECT_EQ(RIPGetHeight(decoded.get()), 576);

  // A remix comes back at the size of its source, whatever the model made.
  const CliRun remixed = Run({"generate", "--model", "qel-remix-fast", "--prompt", "yellow", "--source",
                              "generated.png", "--strength", "0.5", "--output", "remixed.png"});
  ASSERT_EQ(remixed.exitCode, 0) << remixed.err;
  EXPECT_EQ(remixed.out, "remixed.png\t1024x576\n");
  RImagePtr remix = Decode(PathOf("remixed.png"));
  ASSERT_TRUE(remix);
  EXPECT_EQ(RIPGetWidth(remix.get()), 1024);

  const CliRun cut =
      Run({"remove-background", "generated.png", "--output", "cutout.png", "--mask", "mask.png", "--json"});
  ASSERT_EQ(cut.exitCode, 0) << cut.err;
  const Json cutReply = ParseJson(cut.out);
  EXPECT_EQ(QelToUtf8(Member(Member(cutReply, L"mask"), L"path").GetString()), "mask.png");
  EXPECT_EQ(NumberOf(cutReply, L"credits"), 96 - 2 - 1);
  ASSERT_TRUE(Decode(PathOf("cutout.png")));
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> mask = ReadGreyPng(PathOf("mask.png"), width, height);
  ASSERT_EQ(mask.size(), 1024u * 576u) << "the mask is a greyscale PNG of the result's size";
  EXPECT_EQ(mask.front(), 0) << "the background corner is transparent";
  EXPECT_EQ(mask[static_cast<size_t>(height / 2) * width + width / 2], 255) << "the ball in the middle stays";
}

TEST_F(CliGenerateTest, FailedGenerationsExitOneWithTheServiceText) {
  struct Row {
    const char* name;
    int credits;
    bool accepted;
    std::vector<std::string> args;
    std::string message;
    int creditsAfter;
  };
  const Row rows[] = {
      {"too few credits", 3, true, {"--model", "qel-photo-xl"}, "Not enough credits", 3},
      {"legal notice not accepted", 50, false, {"--model", "qel-paint-v2"}, "EULA not accepted", 50},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    s_service->SetAccount(kToken, row.credits, row.accepted);
    std::vector<std::string> args{"generate", "--prompt", "x", "--output", "never.png", "--json"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const CliRun run = Run(args);
    EXPECT_EQ(run.exitCode, 1);
    const Json reply = ParseJson(run.out);
    EXPECT_EQ(QelToUtf8(Member(reply, L"message").GetString()), row.message);
    EXPECT_EQ(NumberOf(reply, L"credits"), row.creditsAfter);
    EXPECT_TRUE(Member(reply, L"image").IsNull());
    EXPECT_TRUE(Member(reply, L"mask").IsNull());
    EXPECT_TRUE(ReadFile(PathOf("never.png")).empty());
  }
}

TEST_F(CliGenerateTest, UnreadableSourceFileFailsBeforeSending) {
  {
    std::ofstream file(PathOf("not-a-picture.png"));
    file << "hello";
  }
  const CliRun run = Run({"remove-background", "not-a-picture.png", "--output", "out.png"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("not-a-picture.png"), std::string::npos) << run.err;
  EXPECT_EQ(s_service->GetCredits(kToken), 100);
}

}  // namespace
