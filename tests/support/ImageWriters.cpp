/*
 * Builds test image files in memory by driving libpng, libjpeg, libwebp (with its mux and
 * animation encoders), giflib and libexif directly, and reads PNGs back through libpng's
 * simplified API. Each writer gathers the encoded bytes into a std::vector<uint8_t>, either
 * through a write callback that appends to that vector (PNG, GIF) or by copying a buffer the
 * library allocated and then freeing it (JPEG, WebP, EXIF). Picture pixels are handed to the
 * encoders as packed RGBA rows with a stride of width * 4, which relies on Rgba being four bytes
 * r, g, b, a. Failures that libpng, libwebp, libwebpmux and libexif report become
 * std::runtime_error; ReadPngWithLibpng returns an empty Picture instead.
 */
#include "ImageWriters.h"

#include <gif_lib.h>
#include <libexif/exif-data.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// clang-format off
#include <cstdio>  // before jpeglib.h, which needs FILE
#include <jpeglib.h>
// clang-format on
#include <stdexcept>

namespace ImageTest {

namespace {

// libpng write callback: png_get_io_ptr gives back the vector that WritePngWithLibpng registered
// with png_set_write_fn, and each block of encoded bytes is appended in the order libpng produces
// it.
void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Only trivially destructible locals live here: libpng may long-jump out.
bool WritePngRaw(png_structp png, png_infop info, const PngFile& file, png_bytepp rows) {
  // setjmp returns 0 on the first pass; when libpng hits an error it long-jumps back here with a
  // nonzero value, and returning false lets the caller still destroy the structs before it throws.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(file.width), static_cast<png_uint_32>(file.height), file.bitDepth,
               file.colorType, file.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette is stored as r, g, b byte triples, so the entry count is size / 3: a 6-byte
  // palette gives 2 entries.
  if (!file.palette.empty()) {
    png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(file.palette.data()),
                 static_cast<int>(file.palette.size() / 3));
  }
  // The transparency bytes go in as tRNS alpha entries, one per byte; the zero-initialised
  // png_color_16 only fills the colour argument.
  if (!file.transparency.empty()) {
    png_color_16 grey{};
    png_set_tRNS(png, info, file.transparency.data(), static_cast<int>(file.transparency.size()), &grey);
  }
  if (!file.exif.empty()) {
    // libpng's signature takes a non-const pointer, hence the const_cast.
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(file.exif.size()), const_cast<png_bytep>(file.exif.data()));
  }
  if (file.gamma != 0) png_set_gAMA(png, info, file.gamma);
  // Header chunks must be written before the rows, and png_write_end closes the stream after them;
  // WritePngRaw keeps that order.
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

// The write and info structs use libpng's default error handling, so errors arrive through the
// setjmp in WritePngRaw. Both structs are destroyed whether or not writing succeeded, and only
// then is the failure thrown.
std::vector<uint8_t> WritePngWithLibpng(const PngFile& file) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, &AppendToVector, nullptr);
  std::vector<png_bytep> rows;
  // Row pointers point into file.rows; the const_cast is needed because png_write_image takes
  // non-const rows.
  for (const auto& row : file.rows) rows.push_back(const_cast<png_bytep>(row.data()));
  const bool ok = WritePngRaw(png, info, file, rows.data());
  png_destroy_write_struct(&png, &info);
  if (!ok) throw std::runtime_error("libpng could not write the fixture");
  return out;
}

PngFile MakePngFile(int width, int height, int colorType, int bitDepth, bool interlace) {
  PngFile file;
  file.width = width;
  file.height = height;
  file.colorType = colorType;
  file.bitDepth = bitDepth;
  file.interlace = interlace;
  return file;
}

PngFile RgbaPngFile(const Picture& picture) {
  // Colour type 6 at bit depth 8 is RGBA with one byte per channel, matching Rgba's layout.
  PngFile file = MakePngFile(picture.width, picture.height, 6, 8);
  for (int y = 0; y < picture.height; ++y) {
    const auto* begin = reinterpret_cast<const uint8_t*>(&picture.At(0, y));
    // Each row copies width * 4 bytes starting at pixel (0, y): a 3-pixel-wide picture gives
    // 12-byte rows.
    file.rows.emplace_back(begin, begin + 4 * static_cast<size_t>(picture.width));
  }
  return file;
}

// Uses libpng's simplified API. The png_image is zeroed and given its version before parsing, and
// format is set to RGBA between begin and finish, so libpng converts any colour type and depth to
// 8-bit RGBA. A failure at either step returns a default Picture, whose width is 0.
Picture ReadPngWithLibpng(const std::vector<uint8_t>& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  Picture p{static_cast<int>(image.width), static_cast<int>(image.height),
            std::vector<Rgba>(static_cast<size_t>(image.width) * image.height)};
  // A row stride of 0 lets libpng derive it from width and format, so rows are packed at width * 4
  // bytes, as Picture expects.
  if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr)) return {};
  return p;
}

// Compresses into memory through jpeg_mem_dest: libjpeg allocates `buffer` and sets `size` once
// compression finishes, and the bytes are then copied into the returned vector and released with
// free. No setjmp recovery is installed, so errors go to libjpeg's standard error handler.
std::vector<uint8_t> WriteJpegRows(const JpegSettings& settings, const std::function<void(int, uint8_t*)>& fillRow) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(settings.width);
  info.image_height = static_cast<JDIMENSION>(settings.height);
  info.input_components = settings.components;
  // 1 component selects greyscale, 4 selects CMYK, and any other count is treated as RGB.
  info.in_color_space = settings.components == 1 ? JCS_GRAYSCALE : settings.components == 4 ? JCS_CMYK : JCS_RGB;
  // jpeg_set_defaults picks its defaults from in_color_space, so it must come after that field is
  // set and before quality, progression and sampling override it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, settings.quality, TRUE);
  if (settings.progressive) jpeg_simple_progression(&info);
  // Setting every component to 1x1 sampling turns off chroma subsampling (4:4:4); leaving
  // libjpeg's defaults gives 4:2:0.
  if (!settings.subsampled) {
    for (int c = 0; c < info.num_components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  }
  // 0 writes no restart markers; N puts one after every N rows of MCUs.
  info.restart_in_rows = settings.restartRows;
  jpeg_start_compress(&info, TRUE);
  // Markers can only be written after jpeg_start_compress and before the first scanline; APP0 + 1
  // is the APP1 segment EXIF uses.
  if (!settings.exif.empty()) {
    jpeg_write_marker(&info, JPEG_APP0 + 1, settings.exif.data(), static_cast<unsigned>(settings.exif.size()));
  }
  // One row buffer of width * components bytes is reused for every row, e.g. 12 bytes for a
  // 4-pixel RGB row.
  std::vector<uint8_t> row(static_cast<size_t>(settings.width) * static_cast<size_t>(settings.components));
  // next_scanline advances by one per jpeg_write_scanlines call, so fillRow sees y = 0 up to
  // height - 1 in order.
  while (info.next_scanline < info.image_height) {
    fillRow(static_cast<int>(info.next_scanline), row.data());
    JSAMPROW rowPointer = row.data();
    jpeg_write_scanlines(&info, &rowPointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Maps JpegKind onto JpegSettings and leaves quality and subsampling at JpegSettings' defaults;
// kProgressive is RGB with a progressive scan script.
std::vector<uint8_t> WriteJpeg(const Picture& picture, JpegKind kind, const std::vector<uint8_t>& exif) {
  const bool grey = kind == JpegKind::kGrey;
  const bool cmyk = kind == JpegKind::kInvertedCmyk;
  JpegSettings settings;
  settings.width = picture.width;
  settings.height = picture.height;
  settings.components = grey ? 1 : cmyk ? 4 : 3;
  settings.progressive = kind == JpegKind::kProgressive;
  settings.exif = exif;
  const size_t components = static_cast<size_t>(settings.components);
  return WriteJpegRows(settings, [&](int y, uint8_t* row) {
    for (int x = 0; x < picture.width; ++x) {
      const Rgba& px = picture.At(x, y);
      uint8_t* out = row + static_cast<size_t>(x) * components;
      if (grey) {
        // Grey samples take the green channel unchanged rather than a luminance mix.
        out[0] = px.g;
      } else if (cmyk) {  // no black ink; inverted storage
        // In inverted storage 255 means no ink, so the r, g, b values go straight into C, M, Y: a
        // white pixel is written as no ink at all.
        out[0] = px.r;
        out[1] = px.g;
        out[2] = px.b;
        out[3] = 255;
      } else {
        out[0] = px.r;
        out[1] = px.g;
        out[2] = px.b;
      }
    }
  });
}

// WebPEncodeLosslessRGBA allocates the output and returns its size, 0 on failure; the bytes are
// copied before WebPFree, so a failure still leaves an empty vector ready before the throw.
std::vector<uint8_t> WriteWebpLossless(const Picture& picture) {
  uint8_t* output = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(reinterpret_cast<const uint8_t*>(picture.pixels.data()), picture.width,
                                             picture.height, picture.width * 4, &output);
  std::vector<uint8_t> out(output, output + size);
  WebPFree(output);
  if (size == 0) throw std::runtime_error("libwebp could not write the fixture");
  return out;
}

// `quality` is libwebp's lossy quality factor; output ownership and failure handling are the same
// as for the lossless writer.
std::vector<uint8_t> WriteWebpLossy(const Picture& picture, float quality) {
  uint8_t* output = nullptr;
  const size_t size = WebPEncodeRGBA(reinterpret_cast<const uint8_t*>(picture.pixels.data()), picture.width,
                                     picture.height, picture.width * 4, quality, &output);
  std::vector<uint8_t> out(output, output + size);
  WebPFree(output);
  if (size == 0) throw std::runtime_error("libwebp could not write the fixture");
  return out;
}

// Both the mux and the EXIF chunk are created with copy_data set to 1, so neither depends on the
// inputs staying alive. If WebPMuxCreate fails, the && chain stops there and `assembled` stays
// initialised and empty, so the copy yields no bytes before the throw.
std::vector<uint8_t> AddWebpExif(const std::vector<uint8_t>& webp, const std::vector<uint8_t>& exif) {
  const WebPData image{webp.data(), webp.size()};
  WebPMux* mux = WebPMuxCreate(&image, 1);
  const WebPData chunk{exif.data(), exif.size()};
  WebPData assembled;
  WebPDataInit(&assembled);
  const bool ok = mux != nullptr && WebPMuxSetChunk(mux, "EXIF", &chunk, 1) == WEBP_MUX_OK &&
                  WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  WebPMuxDelete(mux);
  std::vector<uint8_t> out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  if (!ok) throw std::runtime_error("libwebpmux could not add the EXIF chunk");
  return out;
}

// The byte order is set on the data first, because exif_set_short and the entry's defaults are
// written in it.
std::vector<uint8_t> MakeExif(int orientation, bool bigEndian) {
  ExifData* data = exif_data_new();
  const ExifByteOrder order = bigEndian ? EXIF_BYTE_ORDER_MOTOROLA : EXIF_BYTE_ORDER_INTEL;
  exif_data_set_byte_order(data, order);
  ExifEntry* entry = exif_entry_new();
  // The entry is added to IFD 0 before it is initialised, since exif_entry_initialize does nothing
  // for an entry without a parent IFD; unref then drops only this function's reference, and IFD 0
  // keeps its own.
  exif_content_add_entry(data->ifd[EXIF_IFD_0], entry);
  exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
  exif_set_short(entry->data, order, static_cast<ExifShort>(orientation));
  exif_entry_unref(entry);
  unsigned char* bytes = nullptr;
  unsigned int size = 0;
  // exif_data_save_data allocates `bytes`; they are copied and freed, and a size of 0 is treated
  // as failure.
  exif_data_save_data(data, &bytes, &size);
  exif_data_unref(data);
  std::vector<uint8_t> out(bytes, bytes + size);
  std::free(bytes);
  if (size == 0) throw std::runtime_error("libexif could not write the fixture");
  return out;
}

// The canvas takes frames[0]'s size, so at least one frame is expected. Every frame is encoded
// losslessly 100 ms after the previous one: 3 frames get timestamps 0, 100 and 200.
std::vector<uint8_t> WriteWebpAnimation(const std::vector<Picture>& frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(frames[0].width, frames[0].height, &options);
  int timestamp = 0;
  for (const Picture& frame : frames) {
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    WebPPicture picture;
    WebPPictureInit(&picture);
    // use_argb makes WebPPictureImportRGBA fill the ARGB plane, which the lossless encoder reads.
    picture.use_argb = 1;
    picture.width = frame.width;
    picture.height = frame.height;
    WebPPictureImportRGBA(&picture, reinterpret_cast<const uint8_t*>(frame.pixels.data()), frame.width * 4);
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  // The final add with a null frame marks the end of the animation, and its timestamp (300 for 3
  // frames) sets the last frame's duration.
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  WebPAnimEncoderDelete(encoder);
  std::vector<uint8_t> out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  return out;
}

namespace {

// giflib output callback: UserData is the vector passed to EGifOpen, and returning `length`
// reports that every byte was taken.
int AppendGif(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

}  // namespace

// Opens a GIF89a encoder that writes into `out` through AppendGif and builds one colour map from
// `palette`, dropping alpha. The map becomes the screen's global palette, or with localPalette it
// goes to every frame's image descriptor instead. Each frame then gets an optional graphic control
// block, its descriptor and its rows.
std::vector<uint8_t> WriteGif(int screenWidth, int screenHeight, const std::vector<Rgba>& palette, int transparentIndex,
                              const std::vector<GifFrame>& frames, const GifShow& show) {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, &AppendGif, &error);
  std::vector<GifColorType> colours;
  for (const Rgba& c : palette) colours.push_back(GifColorType{c.r, c.g, c.b});
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, show.localPalette ? nullptr : map);
  for (const GifFrame& frame : frames) {
    if (transparentIndex >= 0 || show.disposal != 0 || show.delay != 0) {
      GraphicsControlBlock control{};
      control.DisposalMode = show.disposal;
      control.DelayTime = show.delay;
      control.TransparentColor = transparentIndex >= 0 ? transparentIndex : NO_TRANSPARENT_COLOR;
      GifByteType extension[4];
      // EGifGCBToExtension fills the 4-byte extension body and returns how many bytes it used.
      const size_t length = EGifGCBToExtension(&control, extension);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    }
    EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlace,
                     show.localPalette ? map : nullptr);
    std::vector<int> order;
    if (frame.interlace) {
      // Interlaced rows are written in four passes: every 8th row from 0, every 8th from 4, every
      // 4th from 2, every 2nd from 1. Height 8 gives the order 0, 4, 2, 6, 1, 3, 5, 7.
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = start[pass]; y < frame.height; y += step[pass]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < frame.height; ++y) order.push_back(y);
    }
    for (int y : order) {
      // Row y is taken from indexes[y * width] to indexes[(y + 1) * width], so `indexes` must hold
      // width * height entries.
      std::vector<GifPixelType> line(frame.indexes.begin() + static_cast<ptrdiff_t>(y) * frame.width,
                                     frame.indexes.begin() + static_cast<ptrdiff_t>(y + 1) * frame.width);
      EGifPutLine(gif, line.data(), frame.width);
    }
  }
  // Closing the file writes the trailer through AppendGif before `out` is returned; the colour map
  // is freed only after that.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

}  // namespace ImageTest
