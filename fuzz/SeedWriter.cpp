// qel_fuzz_seeds <corpus-root>: writes the seed corpus of every fuzz target
// into <corpus-root>/<target>/, made here with the codec libraries and our
// own knowledge of the texts the library reads. Existing files are
// overwritten; other files in the folders are left alone.
#include <QelWebService/Transport.h>

#include "ScriptedTransport.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#if QEL_FUZZ_HAVE_WEBPMUX
#include <webp/mux.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A test picture: colour bars with a soft alpha ramp, so every channel varies.
Bytes Pattern(int width, int height, int channels) {
  Bytes pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                           static_cast<size_t>(channels)];
      const uint8_t rgba[4] = {static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1)),
                               static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1)),
                               static_cast<uint8_t>(((x / 4 + y / 4) % 2) * 200 + 20),
                               static_cast<uint8_t>(x < width / 4 ? 0 : 255 - y * 200 / (height > 0 ? height : 1))};
      if (channels == 1) p[0] = rgba[0];
      else if (channels == 2) { p[0] = rgba[0]; p[1] = rgba[3]; }
      else for (int c = 0; c < channels; ++c) p[c] = rgba[c];
    }
  }
  return pixels;
}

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

// ---- PNG (libpng's full writer, for colour types, depths and interlacing)

struct PngSpec {
  const char* name;
  int width, height, colorType, bitDepth;
  bool interlaced;
  bool transparency;  // a tRNS chunk (palette alpha, or a transparent colour)
};

Bytes EncodePng(const PngSpec& spec) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    // Our own specs are wrong; nothing to recover.
    std::fprintf(stderr, "cannot write the seed %s\n", spec.name);
    std::_Exit(1);
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* bytes = static_cast<Bytes*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(spec.width), static_cast<png_uint_32>(spec.height), spec.bitDepth,
               spec.colorType, spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  int channels = 1;
  switch (spec.colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: break;
  }
  if (spec.colorType == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[16];
    png_byte alpha[16];
    for (int i = 0; i < 16; ++i) {
      palette[i] = png_color{static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 16), static_cast<png_byte>(i * 5)};
      alpha[i] = static_cast<png_byte>(i * 17);
    }
    const int entries = spec.bitDepth >= 4 ? 16 : 1 << spec.bitDepth;
    png_set_PLTE(png, info, palette, entries);
    if (spec.transparency) png_set_tRNS(png, info, alpha, entries, nullptr);
  } else if (spec.transparency) {
    png_color_16 colour{};
    colour.gray = 0;
    colour.red = 0;
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  png_set_gAMA(png, info, 0.45455);
  png_write_info(png, info);
  if (spec.bitDepth == 16) png_set_swap(png);  // rows below are little-endian samples

  const int bytesPerSample = spec.bitDepth == 16 ? 2 : 1;
  const size_t rowBytes = png_get_rowbytes(png, info);
  const Bytes pixels = Pattern(spec.width, spec.height, channels);
  std::vector<Bytes> rows(static_cast<size_t>(spec.height), Bytes(rowBytes, 0));
  for (int y = 0; y < spec.height; ++y) {
    Bytes& row = rows[static_cast<size_t>(y)];
    for (int x = 0; x < spec.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const uint8_t sample = pixels[(static_cast<size_t>(y) * static_cast<size_t>(spec.width) + static_cast<size_t>(x)) *
                                     static_cast<size_t>(channels) + static_cast<size_t>(c)];
        // Palette indices stay below the palette's 16 (or fewer) entries.
        const uint8_t v = spec.colorType == PNG_COLOR_TYPE_PALETTE ? static_cast<uint8_t>((x + y) % 16) : sample;
        if (spec.bitDepth >= 8) {
          const size_t at = (static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(c)) *
                            static_cast<size_t>(bytesPerSample);
          row[at] = v;
          if (bytesPerSample == 2) row[at + 1] = static_cast<uint8_t>(v ^ 0x5a);
        } else {
          // Packed samples (one channel): keep the top bits of the value.
          const int perByte = 8 / spec.bitDepth;
          const int value = spec.colorType == PNG_COLOR_TYPE_PALETTE ? v % (1 << spec.bitDepth) : v >> (8 - spec.bitDepth);
          const int shift = 8 - spec.bitDepth * (x % perByte + 1);
          row[static_cast<size_t>(x / perByte)] |= static_cast<uint8_t>(value << shift);
        }
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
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
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);  // exits on error: the seeds are fixed and small
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(spec.width);
  info.image_height = static_cast<JDIMENSION>(spec.height);
  info.input_components = spec.components;
  info.in_color_space = spec.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 80, TRUE);
  if (spec.progressive) jpeg_simple_progression(&info);
  if (spec.fullChroma && spec.components == 3) {
    info.comp_info[0].h_samp_factor = 1;
    info.comp_info[0].v_samp_factor = 1;
  }
  info.restart_in_rows = spec.restartRows;
  jpeg_start_compress(&info, TRUE);
  const Bytes pixels = Pattern(spec.width, spec.height, spec.components);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&pixels[static_cast<size_t>(info.next_scanline) *
                                                static_cast<size_t>(spec.width) * static_cast<size_t>(spec.components)]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// ---- WebP

Bytes EncodeWebp(int width, int height, bool lossless) {
  const Bytes pixels = Pattern(width, height, 4);
  uint8_t* output = nullptr;
  const size_t size = lossless ? WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &output)
                               : WebPEncodeRGBA(pixels.data(), width, height, width * 4, 75.0f, &output);
  Bytes out(output, output + size);
  WebPFree(output);
  return out;
}

#if QEL_FUZZ_HAVE_WEBPMUX
// Two frames, the second smaller and offset: the decoder takes the canvas.
Bytes EncodeAnimatedWebp() {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  const int width = 24, height = 16;
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  for (int frame = 0; frame < 2; ++frame) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    WebPPictureAlloc(&picture);
    Bytes pixels = Pattern(width, height, 4);
    if (frame == 1) for (uint8_t& v : pixels) v = static_cast<uint8_t>(255 - v);
    WebPPictureImportRGBA(&picture, pixels.data(), width * 4);
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}
#endif

// ---- GIF

struct GifSpec {
  const char* name;
  int width, height;
  int frames;
  bool interlaced;
  bool transparency;
  bool localColourMap;
};

Bytes EncodeGif(const GifSpec& spec) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out,
                              [](GifFileType* file, const GifByteType* data, int length) {
                                auto* bytes = static_cast<Bytes*>(file->UserData);
                                bytes->insert(bytes->end(), data, data + length);
                                return length;
                              },
                              &error);
  GifColorType colours[16];
  for (int i = 0; i < 16; ++i) {
    colours[i] = GifColorType{static_cast<GifByteType>(i * 16), static_cast<GifByteType>(i * 8),
                              static_cast<GifByteType>(255 - i * 16)};
  }
  ColorMapObject* global = GifMakeMapObject(16, colours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, spec.width, spec.height, 4, 0, spec.localColourMap ? nullptr : global);
  for (int frame = 0; frame < spec.frames; ++frame) {
    if (spec.transparency || spec.frames > 1) {
      GraphicsControlBlock control{};
      control.DisposalMode = DISPOSE_BACKGROUND;
      control.DelayTime = 10;
      control.TransparentColor = spec.transparency ? 0 : NO_TRANSPARENT_COLOR;
      GifByteType extension[4];
      const size_t length = EGifGCBToExtension(&control, extension);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    }
    const int w = spec.width - frame * 2, h = spec.height - frame * 2;
    EGifPutImageDesc(gif, frame, frame, w, h, spec.interlaced, spec.localColourMap ? global : nullptr);
    std::vector<GifPixelType> line(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) line[static_cast<size_t>(x)] = static_cast<GifPixelType>((x / 2 + y + frame) % 16);
      EGifPutLine(gif, line.data(), w);
    }
  }
  GifFreeMapObject(global);
  EGifCloseFile(gif, &error);
  return out;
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

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus-root>\n", argv[0]);
    return 2;
  }
  const fs::path root(argv[1]);
  const auto folder = [&](const char* target) {
    const fs::path dir = root / target;
    fs::create_directories(dir);
    return dir;
  };

  const fs::path images = folder("fuzz_image_decode");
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
  const JpegSpec jpegs[] = {
      {"jpeg-baseline-420", 33, 17, 3, false, false, 0},
      {"jpeg-progressive-444", 16, 24, 3, true, true, 0},
      {"jpeg-gray-restart", 21, 21, 1, false, false, 1},
      {"jpeg-1x1", 1, 1, 3, false, false, 0},
  };
  for (const JpegSpec& spec : jpegs) Write(images / spec.name, EncodeJpeg(spec));
  Write(images / "webp-lossy", EncodeWebp(19, 13, false));
  Write(images / "webp-lossless", EncodeWebp(11, 7, true));
#if QEL_FUZZ_HAVE_WEBPMUX
  Write(images / "webp-animated", EncodeAnimatedWebp());
#endif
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
  int n = 0;
  for (const char* seed : kJsonSeeds) Write(json / ("json-" + std::to_string(n++)), std::string(seed));
  n = 0;
  for (const char* seed : kLabelSeeds) Write(labels / ("label-" + std::to_string(n++)), std::string(seed));
  // A label with raw wide units (0xFF and four bytes each): a lone surrogate
  // and a unit past U+10FFFF inside a member's text.
  static const char kRawUnits[] = "{\"en\": \"a\xFF\x00\xD8\x00\x00\xFF\x00\x00\x11\x00\"}";
  Write(labels / "label-raw-units", kRawUnits, sizeof kRawUnits - 1);
  n = 0;
  for (const char* seed : kEnvelopeSeeds) Write(envelopes / ("envelope-" + std::to_string(n++)), std::string(seed));
  // The envelope exactly as the scripted transport writes a catalogue reply.
  Write(envelopes / "envelope-scripted",
        QelTest::Envelope::Success(R"({"models":[]})").WithFile("dst_image", "png").ToJson());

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
  for (const char* seed : catalogues) Write(json / ("json-" + std::to_string(n++)), std::string(seed));
  return 0;
}
