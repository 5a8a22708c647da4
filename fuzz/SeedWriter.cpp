// qel_fuzz_seeds <corpus-root>: writes the seed corpus of every fuzz target
// into <corpus-root>/<target>/, made here with the codec libraries and our
// own knowledge of the texts the library reads. Existing files are
// overwritten; other files in the folders are left alone.
#include <QelWebService/Transport.h>
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ImageWriters.h"
#include "ScriptedTransport.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A test picture: colour bars with a soft alpha ramp, so every channel varies.
Bytes Pattern(int width, int height, int channels) {
  // The buffer size is multiplied out in size_t, so the product of width, height and channels does
  // not pass through int arithmetic first.
  Bytes pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                           static_cast<size_t>(channels)];
      // Red ramps 0 to 255 across the width and green down the height; the divisor falls back to 1
      // for a one-pixel side. Blue alternates 20 and 220 in 4 by 4 cells. Alpha is 0 on the left
      // quarter and elsewhere falls from 255 with y. For a 17 by 11 picture, x=16 gives red
      // 16*255/16=255, and y=10 gives alpha 255-10*200/11=74.
      const uint8_t rgba[4] = {static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1)),
                               static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1)),
                               static_cast<uint8_t>(((x / 4 + y / 4) % 2) * 200 + 20),
                               static_cast<uint8_t>(x < width / 4 ? 0 : 255 - y * 200 / (height > 0 ? height : 1))};
      // Fewer channels take a subset of the RGBA values: one channel keeps red as grey, and two
      // keep red and alpha as grey plus alpha. Three or four channels copy the values in RGBA
      // order.
      if (channels == 1)
        p[0] = rgba[0];
      else if (channels == 2) {
        p[0] = rgba[0];
        p[1] = rgba[3];
      } else
        for (int c = 0; c < channels; ++c) p[c] = rgba[c];
    }
  }
  return pixels;
}

// Any existing file is truncated. A failed write ends the whole program with status 1, so later
// seeds are not written.
void Write(const fs::path& file, const void* data, size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    std::exit(1);
  }
}
void Write(const fs::path& file, const Bytes& bytes) { Write(file, bytes.data(), bytes.size()); }
void Write(const fs::path& file, const std::string& text) { Write(file, text.data(), text.size()); }

// Pattern as a picture (four channels).
ImageTest::Picture PatternPicture(int width, int height) {
  // Pattern is asked for four channels, so the byte count divided by 4 is the pixel count, and
  // each group of four bytes becomes one Rgba.
  const Bytes pixels = Pattern(width, height, 4);
  ImageTest::Picture picture{width, height, std::vector<ImageTest::Rgba>(pixels.size() / 4)};
  for (size_t i = 0; i < picture.pixels.size(); ++i)
    picture.pixels[i] = ImageTest::Rgba{pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2], pixels[4 * i + 3]};
  return picture;
}

// ---- PNG (libpng's full writer, for colour types, depths and interlacing)

struct PngSpec {
  // Used as the seed's file name inside the target folder.
  const char* name;
  int width, height, colorType, bitDepth;
  bool interlaced;
  bool transparency;  // a tRNS chunk (palette alpha, or a transparent colour)
};

// Grey and palette types keep the default of one channel, because the switch only raises it for
// the alpha and RGB types.
Bytes EncodePng(const PngSpec& spec) {
  ImageTest::PngFile file =
      ImageTest::MakePngFile(spec.width, spec.height, spec.colorType, spec.bitDepth, spec.interlaced);
  int channels = 1;
  // clang-format off
  switch (spec.colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: break;
  }
  // clang-format on
  if (spec.colorType == PNG_COLOR_TYPE_PALETTE) {
    // The palette size follows the bit depth: depth 1 gives 2 entries and depth 2 gives 4. Depths
    // 4 and 8 both stop at 16, matching the indices (x+y)%16 written below.
    const int entries = spec.bitDepth >= 4 ? 16 : 1 << spec.bitDepth;
    for (int i = 0; i < entries; ++i) {
      file.palette.insert(file.palette.end(), {static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 16),
                                               static_cast<uint8_t>(i * 5)});
      // With tRNS there is one alpha per palette entry, i*17, so 16 entries run from 0 to 255.
      if (spec.transparency) file.transparency.push_back(static_cast<uint8_t>(i * 17));
    }
  } else if (spec.transparency) {
    file.transparency = {0};  // the transparent colour is black
  }
  file.gamma = 0.45455;

  const int bytesPerSample = spec.bitDepth == 16 ? 2 : 1;
  // The row size is bits per row rounded up to whole bytes. Grey at 1 bit and width 19 gives
  // (19+7)/8=3 bytes, and RGB at 16 bits and width 7 gives (336+7)/8=42 bytes.
  const size_t rowBytes = (static_cast<size_t>(spec.width) * static_cast<size_t>(channels * spec.bitDepth) + 7) / 8;
  const Bytes pixels = Pattern(spec.width, spec.height, channels);
  // Rows start zeroed because the packed path below ORs its bits into them.
  file.rows.assign(static_cast<size_t>(spec.height), Bytes(rowBytes, 0));
  for (int y = 0; y < spec.height; ++y) {
    Bytes& row = file.rows[static_cast<size_t>(y)];
    for (int x = 0; x < spec.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const uint8_t sample =
            pixels[(static_cast<size_t>(y) * static_cast<size_t>(spec.width) + static_cast<size_t>(x)) *
                       static_cast<size_t>(channels) +
                   static_cast<size_t>(c)];
        // Palette indices stay below the palette's 16 (or fewer) entries.
        const uint8_t v = spec.colorType == PNG_COLOR_TYPE_PALETTE ? static_cast<uint8_t>((x + y) % 16) : sample;
        // At 8 and 16 bits each sample has its own byte offset; lower depths pack several pixels
        // into each byte.
        if (spec.bitDepth >= 8) {
          const size_t at = (static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(c)) *
                            static_cast<size_t>(bytesPerSample);
          // 16-bit samples are big-endian in the file.
          if (bytesPerSample == 2) {
            // The high byte is v XOR 0x5a, so it differs from the low byte and 16-bit data does
            // not just repeat each 8-bit value.
            row[at] = static_cast<uint8_t>(v ^ 0x5a);
            row[at + 1] = v;
          } else {
            row[at] = v;
          }
        } else {
          // Packed samples (one channel): keep the top bits of the value.
          const int perByte = 8 / spec.bitDepth;
          // A palette index is reduced modulo the entry count (2^depth), while a grey value keeps
          // its top bits. At depth 2, grey 200 becomes 200>>6=3.
          const int value =
              spec.colorType == PNG_COLOR_TYPE_PALETTE ? v % (1 << spec.bitDepth) : v >> (8 - spec.bitDepth);
          // The leftmost pixel of each byte takes the most significant bits. At depth 2 (four per
          // byte), x=5 gives shift 8-2*2=4, so its bits land at positions 5 and 4 of byte 1.
          const int shift = 8 - spec.bitDepth * (x % perByte + 1);
          row[static_cast<size_t>(x / perByte)] |= static_cast<uint8_t>(value << shift);
        }
      }
    }
  }
  return ImageTest::WritePngWithLibpng(file);
}

// ---- JPEG

struct JpegSpec {
  const char* name;
  int width, height, components;
  bool progressive;
  bool fullChroma;  // 4:4:4 instead of 4:2:0
  int restartRows;
};

Bytes EncodeJpeg(const JpegSpec& spec) {
  ImageTest::JpegSettings settings;
  settings.width = spec.width;
  settings.height = spec.height;
  settings.components = spec.components;
  settings.quality = 80;
  settings.progressive = spec.progressive;
  // Subsampling is on unless the spec asks for full chroma.
  settings.subsampled = !spec.fullChroma;
  settings.restartRows = spec.restartRows;
  const Bytes pixels = Pattern(spec.width, spec.height, spec.components);
  const size_t rowSize = static_cast<size_t>(spec.width) * static_cast<size_t>(spec.components);
  // The writer asks for each row by index, and the callback copies width times components bytes of
  // the pattern starting at that row.
  return ImageTest::WriteJpegRows(
      settings, [&](int y, uint8_t* row) { std::copy_n(&pixels[static_cast<size_t>(y) * rowSize], rowSize, row); });
}

// ---- WebP

Bytes EncodeWebp(int width, int height, bool lossless) {
  const ImageTest::Picture picture = PatternPicture(width, height);
  // Lossy pictures are written at quality 75; the lossless writer takes no quality.
  return lossless ? ImageTest::WriteWebpLossless(picture) : ImageTest::WriteWebpLossy(picture, 75.0f);
}

// Two frames, the second the first inverted.
Bytes EncodeAnimatedWebp() {
  const int width = 24, height = 16;
  // All four channels are inverted, alpha included, so the second frame also differs in
  // transparency.
  ImageTest::Picture inverted = PatternPicture(width, height);
  for (ImageTest::Rgba& px : inverted.pixels) {
    px = ImageTest::Rgba{static_cast<uint8_t>(255 - px.r), static_cast<uint8_t>(255 - px.g),
                         static_cast<uint8_t>(255 - px.b), static_cast<uint8_t>(255 - px.a)};
  }
  return ImageTest::WriteWebpAnimation({PatternPicture(width, height), inverted});
}

// ---- GIF

struct GifSpec {
  const char* name;
  int width, height;
  // Each later frame is smaller and offset further in, as EncodeGif builds them.
  int frames;
  bool interlaced;
  bool transparency;
  bool localColourMap;
};

Bytes EncodeGif(const GifSpec& spec) {
  // There are 16 opaque colours, so every index (x/2+y+frame)%16 written below has an entry.
  std::vector<ImageTest::Rgba> palette;
  for (int i = 0; i < 16; ++i) {
    palette.push_back(ImageTest::Rgba{static_cast<uint8_t>(i * 16), static_cast<uint8_t>(i * 8),
                                      static_cast<uint8_t>(255 - i * 16), 255});
  }
  // Each frame two pixels smaller than the one before and one further in.
  std::vector<ImageTest::GifFrame> frames;
  // Frame f sits at (f,f) and is 2f smaller on each axis, so it stays inside the canvas. For the
  // 10 by 8 two-frame seed, frame 1 is 8 by 6 at (1,1) and ends at column 9, row 7.
  for (int frame = 0; frame < spec.frames; ++frame) {
    ImageTest::GifFrame& f = frames.emplace_back();
    f.left = f.top = frame;
    f.width = spec.width - frame * 2;
    f.height = spec.height - frame * 2;
    f.interlace = spec.interlaced;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) f.indexes.push_back(static_cast<uint8_t>((x / 2 + y + frame) % 16));
  }
  ImageTest::GifShow show;
  // Only transparent or animated GIFs get background disposal and a delay of 10. A single opaque
  // frame keeps GifShow's defaults.
  if (spec.transparency || spec.frames > 1) {
    show.disposal = DISPOSE_BACKGROUND;
    show.delay = 10;
  }
  show.localPalette = spec.localColourMap;
  // Index 0 is the transparent one when transparency is asked for; -1 means none.
  return ImageTest::WriteGif(spec.width, spec.height, palette, spec.transparency ? 0 : -1, frames, show);
}

// ---- texts

const char* const kJsonSeeds[] = {
    R"({})",
    R"([])",
    R"(null)",
    R"({"a":[1,-2,3.5e10,-0.0,1e-320,18446744073709551615,-9223372036854775808,true,false,null]})",
    R"({"text":"esc \" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00 \u0000","key":"v","key":"repeated"})",
    R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[{"deep":[]}]]]]]]]]]]]]]]]]]]]]]]]]]]]]]])",
    R"({"n":1.7976931348623157e308,"m":4.9e-324,"big":123456789012345678901234567890,"i":2147483648,"j":-2147483649})",
    "{\"grüße\":\"日本語\",\"\xF0\x9F\x98\x80\":\"emoji\"}",
    R"(  {"spaces" :	[ 1 , 2 ]  }  )",
};

// These cover lookups by case and region variants, a non-string member, plain text, empty text and
// an unterminated object.
const char* const kLabelSeeds[] = {
    R"({"en": "Wide", "de": "Breit", "fr": "Large"})",
    R"({"EN": "Upper", "en": "lower", "de_DE": "Region", "pt-BR": "Brasil"})",
    R"({"zh": "宽", "ja": "幅", "en-us": 5, "ko": null})",
    R"({})",
    "Plain label",
    "",
    R"({"en": "Wide")",
};

// The reply envelopes of the command layer; a "NNN\n" prefix sets the status.
const char* const kEnvelopeSeeds[] = {
    R"({"success":true,"body":"{\"credits\":3}","error":""})",
    R"({"success":false,"body":"","error":"EULA not accepted"})",
    R"({"success":true,"body":"","error":"","files":{"dst_image":"/v1/files/3f2a"}})",
    R"({"success":true,"body":"x","error":"","files":{"dst_image":"files/rel","mask":"https://service.test/v1/files/m"}})",
    R"({"success":true,"body":"x","error":"","files":{"a":"//service.test/f","b":"https://other.test/f"}})",
    R"({"success":true,"body":"x","error":"","files":{"a":"https://service.test:443/f?x=1#y"}})",
    R"({"success":true,"body":"x","error":"fuzz-token-5d21 leaked","files":{"a":7}})",
    "503\n{\"success\":false,\"error\":\"Service busy\"}",
    "404\nnot json",
    "401\n{\"error\":\"\"}",
    R"({"success":"yes"})",
};

}  // namespace

// The only argument is the corpus root. Any other count prints the usage line and returns 2 before
// anything is written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus-root>\n", argv[0]);
    return 2;
  }
  const fs::path root(argv[1]);
  // Each target's folder is created together with any missing parents, and an existing folder is
  // reused. The throwing overload of create_directories is used, so a failure ends the program
  // with an exception.
  const auto folder = [&](const char* target) {
    const fs::path dir = root / target;
    fs::create_directories(dir);
    return dir;
  };

  const fs::path images = folder("fuzz_image_decode");
  // These specs cover every PNG colour type at depths 1, 2, 4, 8 and 16, plus interlacing, tRNS
  // and a one-pixel image.
  const PngSpec pngs[] = {
      {"png-rgba8", 17, 11, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
      {"png-rgb8-interlaced", 13, 9, PNG_COLOR_TYPE_RGB, 8, true, false},
      {"png-rgb16-trns", 7, 5, PNG_COLOR_TYPE_RGB, 16, false, true},
      {"png-gray1", 19, 3, PNG_COLOR_TYPE_GRAY, 1, false, false},
      {"png-gray4-interlaced", 9, 9, PNG_COLOR_TYPE_GRAY, 4, true, true},
      {"png-gray-alpha16", 6, 6, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
      {"png-palette2-trns", 10, 4, PNG_COLOR_TYPE_PALETTE, 2, false, true},
      {"png-palette8-interlaced", 12, 12, PNG_COLOR_TYPE_PALETTE, 8, true, false},
      {"png-1x1", 1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
  };
  for (const PngSpec& spec : pngs) Write(images / spec.name, EncodePng(spec));
  // Only the grey seed sets a restart interval, of 1; the rest pass 0.
  const JpegSpec jpegs[] = {
      {"jpeg-baseline-420", 33, 17, 3, false, false, 0},
      {"jpeg-progressive-444", 16, 24, 3, true, true, 0},
      {"jpeg-gray-restart", 21, 21, 1, false, false, 1},
      {"jpeg-1x1", 1, 1, 3, false, false, 0},
  };
  for (const JpegSpec& spec : jpegs) Write(images / spec.name, EncodeJpeg(spec));
  Write(images / "webp-lossy", EncodeWebp(19, 13, false));
  Write(images / "webp-lossless", EncodeWebp(11, 7, true));
  Write(images / "webp-animated", EncodeAnimatedWebp());
  const GifSpec gifs[] = {
      {"gif-plain", 15, 10, 1, false, false, false},
      {"gif-interlaced-transparent", 12, 13, 1, true, true, false},
      {"gif-two-frames-local-map", 10, 8, 2, false, true, true},
  };
  for (const GifSpec& spec : gifs) Write(images / spec.name, EncodeGif(spec));

  const fs::path json = folder("fuzz_json_parse");
  const fs::path labels = folder("fuzz_multilanguage_string");
  const fs::path envelopes = folder("fuzz_reply_envelope");
  const fs::path catalogue = folder("fuzz_catalogue_download");
  // Seed names are the text's index within its own table, so the counter restarts at 0 for each
  // folder.
  int n = 0;
  for (const char* seed : kJsonSeeds) Write(json / ("json-" + std::to_string(n++)), std::string(seed));
  n = 0;
  for (const char* seed : kLabelSeeds) Write(labels / ("label-" + std::to_string(n++)), std::string(seed));
  // A label with raw wide units (0xFF and four bytes each): a lone surrogate
  // and a unit past U+10FFFF inside a member's text.
  static const char kRawUnits[] = "{\"en\": \"a\xFF\x00\xD8\x00\x00\xFF\x00\x00\x11\x00\"}";
  // The text holds zero bytes, so its length comes from sizeof minus the terminating NUL rather
  // than from a string length.
  Write(labels / "label-raw-units", kRawUnits, sizeof kRawUnits - 1);
  n = 0;
  for (const char* seed : kEnvelopeSeeds) Write(envelopes / ("envelope-" + std::to_string(n++)), std::string(seed));
  // The envelope exactly as the scripted transport writes a catalogue reply.
  Write(envelopes / "envelope-scripted",
        QelTest::Envelope::Success(R"({"models":[]})").WithFile("dst_image", "png").ToJson());

  // The first catalogue is keyed by "Marrowby", the application id the catalogue fuzzer sets. It
  // has a repeated model name, an unknown and a partial aspect ratio, a missing model in a use
  // case, and another application's list. The rest have values of the wrong type, missing
  // sections, or text that is not JSON.
  const char* const catalogues[] = {
      R"({"aspect_ratio_dictionary":{"wide":{"display_name":"{\"en\":\"Wide\",\"de\":\"Breit\"}","numerator":"16","denominator":"9"},"n":{"numerator":16}},
"models":[{"internal_name":"A","caption":"Model A","label":"{\"de\":\"Modell\"}","debug_label":"a [dbg]","cost":2,"aspect_ratios":["wide","n","unknown"],
"ref_img":{"comp_influence":true,"min":1,"max":4096,"scale_factor":2},"dest_img":{"aspect_ratio":{"values":4},"min":512,"max":1024,"scale_factor":1}},
{"internal_name":"B","aspect_ratios":[]},{"internal_name":"A","cost":-1e300}],
"usecase_models":{"Marrowby":{"GENERATE":["A","B","missing"],"REMIX":["B"],"BACKGROUND_REMOVAL_DEBUG":["A"]},"Tinselmoor":{"GENERATE":["B"]}}})",
      R"({"models":[{"internal_name":"X","aspect_ratios":"not an array"}],"usecase_models":{"Marrowby":{"GENERATE":["X"]}}})",
      R"({"models":[5],"usecase_models":{"Marrowby":{"GENERATE":[1]}}})",
      R"({"usecase_models":{"Marrowby":{"GENERATE":"A"}}})",
      R"({"aspect_ratio_dictionary":[],"models":{}})",
      R"(not json at all)",
      R"([])",
  };
  n = 0;
  for (const char* seed : catalogues) Write(catalogue / ("catalogue-" + std::to_string(n++)), std::string(seed));
  // The same catalogue texts are also added to the JSON parser's corpus.
  for (const char* seed : catalogues) Write(json / ("json-" + std::to_string(n++)), std::string(seed));
  return 0;
}
