// Writing a raster image to a new temporary PNG file.
#pragma once

#include <QelPlatform/QelString.h>
#include <TovRip/Rip.h>

namespace AITools {

// Encodes `image` at its own size (see EncodeRIMAGEToPNG) into a new file
// named by SystemIO::Path::GetTempFileNameW(nullptr, nullptr, nullptr) and
// returns that name unchanged. The file then belongs to the caller. Returns
// "" when nothing could be encoded (no name is asked for then) or the file
// could not be written completely (closing it included); a file left
// incomplete is removed.
// `image` is only read. Thread-safe.
QelString SaveRIMAGEToTempPNG(_RIMAGE* image);

}  // namespace AITools
