#include "image/TempPng.h"

#include <QelUtils/Stream.h>
#include <QelUtils/SystemIO.h>

#include "image/PngEncoder.h"

namespace AITools {

QelString SaveRIMAGEToTempPNG(_RIMAGE* image) {
  const PngData png = EncodeRIMAGEToPNG(image, RIPGetWidth(image), RIPGetHeight(image));
  if (png.IsEmpty()) return {};
  QelString name = SystemIO::Path::GetTempFileNameW(nullptr, nullptr, nullptr);
  if (name.empty()) return {};
  bool written = false;
  {
    QelUtils::Stream stream = QelUtils::FileStream::Create(name.c_str());
    // Some file systems report lost data only when the file is closed.
    written = stream && stream.Write(png.Data(), png.Size()) && stream.Close();
  }  // closed here at the latest, before the result is decided
  if (!written) {
    // The name's file exists from the moment the name was handed out; a
    // partial PNG must not be left behind under it.
    SystemIO::File::Delete(name.c_str());
    return {};
  }
  return name;
}

}  // namespace AITools
