// generate, remix and remove-background through the program: checks before
// anything is sent, files written whole and readable, the --json shape, the
// mask, and failures.
#include <QelGenAI/ImageFiles.h>
#include <QelUtils/SystemIO.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "CliFixture.h"

namespace {

using namespace QelCliTest;

// Reads a file and decodes it with the library's image decoder. Callers treat a null result as
// "not a readable picture".
RImagePtr Decode(const std::string& path) {
  const std::string bytes = ReadFile(path);
  return AITools::DecodeImageFile(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// A greyscale PNG's pixels, top row first; empty unless the file is one.
std::vector<uint8_t> ReadGreyPng(const std::string& path, int& width, int& height) {
  // Uses libpng's simplified API. The file's own format is tested before the format is set to
  // GRAY, which asks libpng to deliver one byte per pixel; colour or alpha files return empty.
  // width and height are left untouched on failure.
  const std::string bytes = ReadFile(path);
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&info, bytes.data(), bytes.size())) return {};
  // Must be computed before the next line overwrites info.format.
  const bool grey = (info.format & PNG_FORMAT_FLAG_COLOR) == 0 && (info.format & PNG_FORMAT_FLAG_ALPHA) == 0;
  info.format = PNG_FORMAT_GRAY;
  // For GRAY with the default stride this is width * height bytes.
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(info));
  // A row stride of 0 packs the rows with no padding, so pixel (x, y) is at y * width + x.
  if (!png_image_finish_read(&info, nullptr, pixels.data(), 0, nullptr) || !grey) return {};
  width = static_cast<int>(info.width);
  height = static_cast<int>(info.height);
  return pixels;
}

class CliGenerateTest : public CliFixture {};

// "widescreen" names the 16:9 ratio, which this model renders at 1024x576. The seed
// 9007199254740992 is 2^53, the top of the range that --seed accepts, and it must come back
// unchanged. qel-paint-v2 costs 4, so 100 credits become 96.
TEST_F(CliGenerateTest, GenerateRemixAndCutoutWriteReadableFiles) {
  // The aspect ratio by its name; the largest seed that travels exactly.
  const CliRun generated =
      Run({"generate", "--model", "qel-paint-v2", "--prompt", "a red ball on blue", "--seed", "9007199254740992",
           "--aspect-ratio", "widescreen", "--output", "generated.png", "--json"});
  ASSERT_EQ(generated.exitCode, 0) << generated.err;
  const Json reply = ParseJson(generated.out);
  EXPECT_TRUE(IsTrue(reply, L"ok"));
  EXPECT_EQ(TextOf(reply, L"message"), "Success");
  EXPECT_EQ(NumberOf(reply, L"seed"), 9007199254740992.0);
  EXPECT_EQ(NumberOf(reply, L"credits"), 96);
  // A generation has no mask, so the member is present and null.
  EXPECT_TRUE(Member(reply, L"mask").IsNull());
  const Json& image = Member(reply, L"image");
  // The path is reported as given, relative to the scratch folder the program runs in.
  EXPECT_EQ(QelToUtf8(Member(image, L"path").GetString()), "generated.png");
  EXPECT_EQ(NumberOf(image, L"width"), 1024);
  EXPECT_EQ(NumberOf(image, L"height"), 576);
  RImagePtr decoded = Decode(PathOf("generated.png"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(RIPGetWidth(decoded.get()), 1024);
  EXPECT_EQ(RIPGetHeight(decoded.get()), 576);

  // A remix comes back at the size of its source, whatever the model made.
  // generate --source is remix under another name.
  for (const std::vector<std::string>& command : {std::vector<std::string>{"remix", "generated.png"},
                                                  std::vector<std::string>{"generate", "--source", "generated.png"}}) {
    SCOPED_TRACE(command.front());
    // A copy, because the loop's vector is const.
    std::vector<std::string> args = command;
    // --force is needed because the second pass overwrites the remixed.png written by the first.
    args.insert(args.end(),
                {"--prompt", "yellow", "--strength", "0.5", "--seed", "7", "--output", "remixed.png", "--force"});
    const CliRun remixed = Run(args);
    ASSERT_EQ(remixed.exitCode, 0) << remixed.err;
    EXPECT_EQ(remixed.out, "remixed.png\t1024x576\n");
    // In text mode stdout holds only "path<TAB>size", and the seed and remaining credits go to
    // stderr.
    EXPECT_NE(remixed.err.find("seed 7, credits left: "), std::string::npos) << remixed.err;
    RImagePtr remix = Decode(PathOf("remixed.png"));
    ASSERT_TRUE(remix);
    EXPECT_EQ(RIPGetWidth(remix.get()), 1024);
  }

  const CliRun cut =
      Run({"remove-background", "generated.png", "--output", "cutout.png", "--mask", "mask.png", "--json"});
  ASSERT_EQ(cut.exitCode, 0) << cut.err;
  const Json cutReply = ParseJson(cut.out);
  EXPECT_EQ(TextOf(Member(cutReply, L"mask"), L"path"), "mask.png");
  // Two remixes with qel-remix-v1 at 5 each and one cutout at 1: 96 - 10 - 1 = 85.
  EXPECT_EQ(NumberOf(cutReply, L"credits"), 96 - 5 * 2 - 1) << "two remixes with the first REMIX model";
  EXPECT_TRUE(Member(cutReply, L"seed").IsNull()) << "a background removal has no seed";
  ASSERT_TRUE(Decode(PathOf("cutout.png")));
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> mask = ReadGreyPng(PathOf("mask.png"), width, height);
  // One byte per pixel: 1024 * 576 = 589824.
  ASSERT_EQ(mask.size(), 1024u * 576u) << "the mask is a greyscale PNG of the result's size";
  EXPECT_EQ(mask.front(), 0) << "the background corner is transparent";
  // The centre pixel: row 288 * 1024 + column 512 = index 295424.
  EXPECT_EQ(mask[static_cast<size_t>(height / 2) * width + width / 2], 255) << "the ball in the middle stays";
}

// A refused generation exits 1 with the service's text after "the service answered: ", reports
// unchanged credits and a null image, and writes no file.
TEST_F(CliGenerateTest, FailedGenerationsExitOneWithTheServiceText) {
  struct Row {
    const char* name;
    int credits;
    bool accepted;
    std::vector<std::string> args;
    std::string message;
    int creditsAfter;
  };
  // qel-photo-xl costs 8, more than the 3 credits; the second row fails on the unaccepted legal
  // notice instead.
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
    EXPECT_FALSE(IsTrue(reply, L"ok"));
    EXPECT_EQ(TextOf(reply, L"error"), "the service answered: " + row.message);
    EXPECT_NE(run.err.find("the service answered: " + row.message), std::string::npos) << run.err;
    EXPECT_EQ(NumberOf(reply, L"credits"), row.creditsAfter);
    EXPECT_TRUE(Member(reply, L"image").IsNull());
    // ReadFile gives an empty string for the missing file.
    EXPECT_TRUE(ReadFile(PathOf("never.png")).empty());
  }
}

TEST_F(CliGenerateTest, UnreadableSourceFileFailsBeforeSending) {
  {
    // The inner scope closes the stream, so "hello" is on disk before the program reads it.
    std::ofstream file(PathOf("not-a-picture.png"));
    file << "hello";
  }
  const CliRun run = Run({"remove-background", "not-a-picture.png", "--output", "out.png"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("not-a-picture.png"), std::string::npos) << run.err;
  // The undecodable source stops the command before any paid request, so the 100 credits remain.
  EXPECT_EQ(s_service->GetCredits(kToken), 100);
}

// A grey PNG of the given size, written with libpng.
void WriteGreyPng(const std::string& path, int width, int height) {
  // Fills the pixels with at * 7 truncated to a byte, so the picture is not uniform. Stride 0
  // means packed rows. The ASSERT returns only from this helper.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (size_t at = 0; at < pixels.size(); ++at) pixels[at] = static_cast<uint8_t>(at * 7);
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(width);
  info.height = static_cast<png_uint_32>(height);
  info.format = PNG_FORMAT_GRAY;
  ASSERT_TRUE(png_image_write_to_file(&info, path.c_str(), 0, pixels.data(), 0, nullptr));
}

// Only the signature and the header of a PNG: a claimed size, no pixels.
void WritePngHeader(const std::string& path, uint32_t width, uint32_t height) {
  // Builds an IHDR chunk: the type, then width and height as big-endian 32-bit values, then bit
  // depth, colour type, compression, filter and interlace. For example, 40000 becomes the bytes 00
  // 00 9C 40. With no IDAT or IEND, only the claimed size can be read.
  std::string chunk = "IHDR";
  for (uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((value >> shift) & 0xFF);
  }
  chunk += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  // The PNG CRC covers the chunk type and data but not the length.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
  // The PNG signature, then the data length 13 (4 + 4 + 5) as big-endian.
  std::string file = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\x0d", 4) + chunk;
  // The CRC follows the chunk as big-endian.
  for (int shift = 24; shift >= 0; shift -= 8) file += static_cast<char>((crc >> shift) & 0xFF);
  // Binary mode keeps the bytes as written on every platform.
  std::ofstream(path, std::ios::binary) << file;
}

// The source goes up fitted to the model's limits and the result comes back
// at the picture's own size.
TEST_F(CliGenerateTest, SourceIsFittedToTheModelAndTheResultRestored) {
  WriteGreyPng(PathOf("wide.png"), 2200, 1100);
  WritePngHeader(PathOf("huge.png"), 40000, 30000);
  // The run handler sets these on the service's thread, hence atomics.
  std::atomic<int> uploadedWidth{0};
  std::atomic<int> uploadedHeight{0};
  QelService::ReferenceService::Options options;
  options.token = kToken;
  options.legalNoticeAccepted = true;
  QelService::ReferenceService service(options);
  service.SetRunHandler([&](const QelService::RunRequest& request) {
    // A remove-background or remix upload is decoded to record the size that arrived; -1 marks an
    // upload that did not decode.
    if (request.sourceImage) {
      RImagePtr uploaded =
          AITools::DecodeImageFile(std::vector<uint8_t>(request.sourceImage->begin(), request.sourceImage->end()));
      uploadedWidth = uploaded ? RIPGetWidth(uploaded.get()) : -1;
      uploadedHeight = uploaded ? RIPGetHeight(uploaded.get()) : -1;
    }
    // Hands the request to the same generator the shared fixture uses.
    return QelService::RunGenerationRequest(request);
  });
  ASSERT_NE(service.Start(), 0) << service.LastError();
  const Environment environment{{"QELGENAI_SERVICE_URL", service.BaseUrl()}, {"QELGENAI_TOKEN", kToken}};

  // qel-remix-fast takes sources of at most 2048 pixels a side.
  const CliRun remix =
      RunCli({"remix", "wide.png", "--model", "qel-remix-fast", "--prompt", "red", "--output", "o.png"}, environment,
             m_folder);
  ASSERT_EQ(remix.exitCode, 0) << remix.err;
  // The long side is fitted to 2048, so 2200x1100 becomes 2048 x (1100 * 2048 / 2200) = 2048x1024.
  EXPECT_EQ(uploadedWidth, 2048);
  EXPECT_EQ(uploadedHeight, 1024);
  // The result is scaled back to the source's own 2200x1100.
  EXPECT_EQ(remix.out, "o.png\t2200x1100\n");
  RImagePtr result = Decode(PathOf("o.png"));
  ASSERT_TRUE(result);
  EXPECT_EQ(RIPGetWidth(result.get()), 2200);
  EXPECT_EQ(RIPGetHeight(result.get()), 1100);

  // Only the width is reset, and only the width is checked below, where it must remain 0.
  uploadedWidth = 0;
  const CliRun huge = RunCli({"remove-background", "huge.png", "--output", "cut.png"}, environment, m_folder);
  EXPECT_EQ(huge.exitCode, 1);
  // The claimed 40000x30000 is refused from the header alone.
  EXPECT_NE(huge.err.find("huge.png too large (40000 x 30000; at most "), std::string::npos) << huge.err;
  EXPECT_EQ(uploadedWidth, 0) << "nothing was sent";
  service.Stop();
}

// The account's credits and the files of the folder stay as they were: the
// command was refused before anything was sent.
TEST_F(CliGenerateTest, OutputsAreCheckedBeforeAnythingIsSent) {
  // source.png is not a picture. No row reports that, so the output checks must run before the
  // source is decoded.
  std::ofstream(PathOf("source.png")) << "source";
  std::ofstream(PathOf("taken.png")) << "taken";
  std::filesystem::create_directory(PathOf("folder"));
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string error;
  };
  // Usage conflicts exit 2. A missing folder is an operating-system write failure and exits 1.
  // "./source.png" and "folder/../o.png" must resolve to the same files as "source.png" and
  // "o.png".
  const Row rows[] = {
      {"output is a folder", {"--output", "folder"}, 2, "--output folder is a folder"},
      {"output is the source",
       {"--output", "./source.png", "--force"},
       2,
       "--output ./source.png is the source picture"},
      {"mask is the source", {"--output", "o.png", "--mask", "source.png", "--force"}, 2, "is the source picture"},
      {"output and mask the same", {"--output", "o.png", "--mask", "folder/../o.png"}, 2, "are the same file"},
      {"output folder missing",
       {"--output", "missing/o.png"},
       1,
       "cannot write missing/o.png: No such file or directory"},
      {"mask folder missing", {"--output", "o.png", "--mask", "missing/m.png"}, 1, "No such file or directory"},
      {"output exists", {"--output", "taken.png"}, 2, "taken.png exists; give --force to replace it"},
      {"mask exists", {"--output", "o.png", "--mask", "taken.png"}, 2, "taken.png exists"},
      {"mask to standard output", {"--output", "o.png", "--mask", "-"}, 2, "--mask cannot go to standard output"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args{"remove-background", "source.png"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const CliRun run = Run(args);
    EXPECT_EQ(run.exitCode, row.exitCode);
    EXPECT_NE(run.err.find(row.error), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(PathOf("source.png")), "source");
    EXPECT_EQ(ReadFile(PathOf("taken.png")), "taken");
    // o.png is never created, not even by rows that name it.
    EXPECT_FALSE(std::filesystem::exists(PathOf("o.png")));
  }
  // No row spent anything.
  EXPECT_EQ(s_service->GetCredits(kToken), 100);
}

// Each row breaks one option against the default application Marrowby or the chosen model. All
// rows must exit 2 without spending credits.
TEST_F(CliGenerateTest, OptionsAreCheckedAgainstTheModelBeforeAnythingIsSent) {
  std::ofstream(PathOf("source.png")) << "source";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string error;
  };
  const Row rows[] = {
      {"empty prompt", {"generate", "--prompt", " "}, "--prompt must not be empty"},
      {"strength above 1",
       {"remix", "source.png", "--prompt", "x", "--strength", "1.5"},
       "--strength must be from 0 to 1"},
      {"strength below 0",
       {"remix", "source.png", "--prompt", "x", "--strength", "-0.1"},
       "--strength must be from 0 to 1"},
      {"guidance 0",
       {"generate", "--prompt", "x", "--guidance", "0"},
       "--guidance must be a finite number greater than 0"},
      {"guidance infinite", {"generate", "--prompt", "x", "--guidance", "inf"}, "--guidance must be a finite number"},
      {"seed too large",
       {"generate", "--prompt", "x", "--seed", "9007199254740993"},
       "--seed must be a whole number from 0 to 9007199254740992 (larger seeds cannot travel exactly)"},
      {"seed negative", {"generate", "--prompt", "x", "--seed", "-1"}, "--seed must be a whole number"},
      {"aspect ratio of another model",
       {"generate", "--model", "qel-photo-xl", "--prompt", "x", "--aspect-ratio", "9:16"},
       "--aspect-ratio 9:16 is not one of the model's: 1:1 (Square), 16:9 (Widescreen), 4:3 (Classic)"},
      {"generate with a remix model",
       {"generate", "--model", "qel-remix-v1", "--prompt", "x"},
       "the model qel-remix-v1 does not serve GENERATE for the application Marrowby; it serves: REMIX"},
      {"remix with a generate model",
       {"remix", "source.png", "--model", "qel-paint-v2", "--prompt", "x"},
       "does not serve REMIX for the application Marrowby; it serves: GENERATE"},
      {"remove-background with a debug model of another use case",
       {"remove-background", "source.png", "--model", "qel-debug-remix"},
       "does not serve BACKGROUND_REMOVAL for the application Marrowby; it serves: REMIX_DEBUG"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // --output is added so that only the option under test is wrong.
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"--output", "o.png"});
    const CliRun run = Run(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(row.error), std::string::npos) << run.err;
  }
  EXPECT_EQ(s_service->GetCredits(kToken), 100);
}

TEST_F(CliGenerateTest, ForceReplacesAndDashWritesTheResultToStandardOutput) {
  std::ofstream(PathOf("old.png")) << "old";
  // --force lets the run replace old.png, which is not a PNG.
  const CliRun forced =
      Run({"generate", "--model", "qel-sketch-lite", "--prompt", "a green tree", "--output", "old.png", "--force"});
  ASSERT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_TRUE(Decode(PathOf("old.png")));

  // The same run to standard output: the file's bytes exactly (on Windows
  // nothing turns "\n" into "\r\n", which would break the PNG).
  const CliRun again = Run(
      {"generate", "--model", "qel-sketch-lite", "--prompt", "a green tree", "--seed", "3", "--output", "seeded.png"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  const CliRun piped =
      Run({"generate", "--model", "qel-sketch-lite", "--prompt", "a green tree", "--seed", "3", "--output", "-"});
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_TRUE(AITools::DecodeImageFile(std::vector<uint8_t>(piped.out.begin(), piped.out.end())))
      << "standard output holds the PNG and nothing else";
  // EXPECT_TRUE on the comparison avoids printing both binary buffers when they differ.
  EXPECT_TRUE(piped.out == ReadFile(PathOf("seeded.png"))) << "standard output holds the file's bytes";
  // With "-" the status line moves to stderr, because stdout carries the image.
  EXPECT_NE(piped.err.find("-\t512x512\n"), std::string::npos) << piped.err;
}

// Arguments beyond ASCII reach the service and the file system unchanged
// (on Windows beyond what the ANSI code page can spell).
TEST_F(CliGenerateTest, NonAsciiPromptsAndFileNamesSurvive) {
  // Quotes and backslashes too, which a Windows command line must escape.
  const std::string prompt =
      "green tree \xd0\xb7\xd0\xb5\xd0\xbb\xd1\x91\xd0\xbd\xd1\x8b\xd0\xb9 \xe6\xa8\xb9 \"q\" a\\\"b\\\\ c\\";
  // File names with non-ASCII characters, used as given for both output and source.
  const std::string generated = "\xcf\x88 \xe6\xa8\xb9.png";
  const std::string remixed = "remix-\xe2\x9c\x93.png";
  // Guards prompts, which the run handler appends to from the service's threads.
  std::mutex lock;
  std::vector<std::string> prompts;
  QelService::ReferenceService::Options options;
  options.token = kToken;
  options.legalNoticeAccepted = true;
  QelService::ReferenceService service(options);
  service.SetRunHandler([&](const QelService::RunRequest& request) {
    const Json* sent = request.body.GetValue(L"prompt");
    const std::lock_guard<std::mutex> guard(lock);
    prompts.push_back(sent != nullptr && sent->IsString() ? QelToUtf8(sent->GetString()) : "<none>");
    return QelService::RunGenerationRequest(request);
  });
  ASSERT_NE(service.Start(), 0) << service.LastError();
  const Environment environment{{"QELGENAI_SERVICE_URL", service.BaseUrl()}, {"QELGENAI_TOKEN", kToken}};

  const CliRun first = RunCli({"generate", "--model", "qel-sketch-lite", "--prompt", prompt, "--output", generated},
                              environment, m_folder);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  // stdout echoes the name unchanged; qel-sketch-lite renders 512x512.
  EXPECT_EQ(first.out, generated + "\t512x512\n");
  const CliRun second =
      RunCli({"remix", generated, "--model", "qel-remix-fast", "--prompt", prompt, "--output", remixed}, environment,
             m_folder);
  ASSERT_EQ(second.exitCode, 0) << second.err;
  // The remix keeps its source's 512x512.
  EXPECT_EQ(second.out, remixed + "\t512x512\n");
  EXPECT_TRUE(Decode(PathOf(generated)));
  EXPECT_TRUE(Decode(PathOf(remixed)));
  // Exactly two requests, each carrying the prompt byte for byte.
  EXPECT_EQ(prompts, std::vector<std::string>(2, prompt));
  service.Stop();
}

// A service that, while it generates, makes the output impossible to write.
TEST_F(CliGenerateTest, APaidResultThatCannotBeWrittenIsKept) {
  struct Row {
    const char* name;
    // Lambdas without captures convert to this plain function pointer.
    void (*meanwhile)(const std::string& folder);
    std::string error;
  };
  const Row rows[] = {
      {"folder gone", [](const std::string& folder) { std::filesystem::rename(folder + "/out", folder + "/gone"); },
       "cannot write out/result.png: No such file or directory; the result is kept in "},
      {"file appeared", [](const std::string& folder) { std::ofstream(folder + "/out/result.png") << "theirs"; },
       "cannot write out/result.png: File exists; the result is kept in "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what the previous row left; the first row renames out to gone.
    std::filesystem::remove_all(PathOf("out"));
    std::filesystem::remove_all(PathOf("gone"));
    std::filesystem::create_directories(PathOf("out"));
    // tmp is passed through the platform's temporary-folder variable, so the kept file must land
    // there.
    std::filesystem::create_directories(PathOf("tmp"));
    QelService::ReferenceService::Options options;
    options.token = kToken;
    options.legalNoticeAccepted = true;
    QelService::ReferenceService service(options);
    // The folder is captured by copy; row is captured by reference and outlives the service, which
    // is destroyed in the same iteration.
    const std::string folder = m_folder;
    service.SetRunHandler([&row, folder](const QelService::RunRequest& request) {
      row.meanwhile(folder);
      return QelService::RunGenerationRequest(request);
    });
    ASSERT_NE(service.Start(), 0) << service.LastError();
    const CliRun run = RunCli(
        {"generate", "--model", "qel-sketch-lite", "--prompt", "a green tree", "--output", "out/result.png", "--json"},
        {{"QELGENAI_SERVICE_URL", service.BaseUrl()},
         {"QELGENAI_TOKEN", kToken},
         {SystemIO::Environment::TempFolderVariable(), PathOf("tmp")}},
        m_folder);
    EXPECT_EQ(run.exitCode, 1);
    const Json reply = ParseJson(run.out);
    EXPECT_FALSE(IsTrue(reply, L"ok"));
    const std::string kept = TextOf(reply, L"kept");
    EXPECT_EQ(TextOf(reply, L"error"), row.error + kept);
    // kept is UTF-8, so it is turned into a path through u8string.
    const std::filesystem::path keptPath(std::u8string(kept.begin(), kept.end()));
    // The error_code overload makes a missing path compare false instead of throwing.
    std::error_code missing;
    EXPECT_TRUE(std::filesystem::equivalent(keptPath.parent_path(), PathOf("tmp"), missing)) << kept;
    // rfind with position 0 tests that the file name starts with "qelgenai-result-".
    EXPECT_EQ(keptPath.filename().string().rfind("qelgenai-result-", 0), 0u) << kept;
    // The kept file must be a whole picture.
    EXPECT_TRUE(Decode(kept)) << "the paid result is whole";
    service.Stop();
  }
  // No temporary file left beside the target; the file that appeared stays.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(PathOf("out")), {}), 1);
  EXPECT_EQ(ReadFile(PathOf("out/result.png")), "theirs");
}

// The catalogue's label, caption and ratio name, and the failure text of the run handler, all
// carry control characters. Every command must print them as \xNN escapes and emit neither a raw
// ESC byte nor the UTF-8 form of U+009B.
TEST_F(CliGenerateTest, ServiceTextIsPrintedWithControlsVisible) {
  // A catalogue and an error text meant to retitle the terminal, clear it
  // and fake a line of output.
  std::ofstream(PathOf("hostile.json")) << R"({
  "aspect_ratio_dictionary": {
    "square": {"display_name": "{\"en\": \"Sq\\u001b[2Juare\"}", "numerator": "1", "denominator": "1"}
  },
  "models": [{
    "caption": "Cap\u001b]0;owned\u0007tion", "debug_label": "evil", "label": "{\"en\": \"Evil\\u009b31m\"}",
    "internal_name": "qel-evil", "aspect_ratios": ["square"], "cost": 1,
    "ref_img": {"comp_influence": false, "min": 0, "max": 0, "scale_factor": 1},
    "dest_img": {"aspect_ratio": {"values": 1}, "min": 512, "max": 512, "scale_factor": 1},
    "task": "GENERATE", "output_format": "png", "needs_source": false
  }],
  "usecase_models": {"Marrowby": {"GENERATE": ["qel-evil"]}}
})";
  QelService::ReferenceService::Options options;
  options.token = kToken;
  options.legalNoticeAccepted = true;
  options.catalogPath = PathOf("hostile.json");
  QelService::ReferenceService service(options);
  service.SetRunHandler([](const QelService::RunRequest&) {
    // A failed result whose text contains controls, a carriage return and a newline.
    return QelService::RunResult{false, "\x1b[1A\rqelgenai: done\nreally", ""};
  });
  ASSERT_NE(service.Start(), 0) << service.LastError();
  const Environment environment{{"QELGENAI_SERVICE_URL", service.BaseUrl()}, {"QELGENAI_TOKEN", kToken}};
  struct Row {
    std::vector<std::string> args;
    std::string shown;
  };
  const Row rows[] = {
      {{"models"}, "qel-evil\tEvil\\x9b31m\t1\t1:1\n"},
      {{"model", "qel-evil"}, "caption:        Cap\\x1b]0;owned\\x07tion\n"},
      {{"generate", "--prompt", "x", "--output", "o.png"},
       "the service answered: \\x1b[1A\\x0dqelgenai: done\\x0areally"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front());
    const CliRun run = RunCli(row.args, environment, m_folder);
    EXPECT_NE((run.out + run.err).find(row.shown), std::string::npos) << run.out << run.err;
    // No raw ESC byte on either stream.
    EXPECT_EQ((run.out + run.err).find('\x1b'), std::string::npos);
    // The UTF-8 encoding of U+009B, which the label contains, must not appear either.
    EXPECT_EQ((run.out + run.err).find("\xc2\x9b"), std::string::npos);
  }
  // Stops this test's own service.
  service.Stop();
}

}  // namespace
