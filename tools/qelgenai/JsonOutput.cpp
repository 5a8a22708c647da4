/*
 * Turns the library's model descriptions and written image files into JSON objects, and prints
 * them. Counts and sizes go through JsonInt so they print as integers, while names, captions,
 * ratios and comp_influence are stored as the library gives them. PrintJson flushes after each
 * line, so a reader of the pipe has a complete document before the tool goes on.
 */
#include "JsonOutput.h"

#include <cstdio>

namespace QelCli {

Json ModelToJson(const AITools::Model& model) {
  Json::Array ratios;
  // Aspect ratios keep the order in which the model lists them.
  for (const AITools::AspectRatio& ratio : model.GetAspectRatioList()) {
    Json::Object entry;
    entry.AddValue(L"display_name", ratio.displayName);
    entry.AddValue(L"ratio", ratio.ratio);
    ratios.Add(Json(std::move(entry)));
  }
  const AITools::RefImageConstraints& ref = model.GetRefImgConstraints();
  Json::Object refImg;
  refImg.AddValue(L"min", JsonInt(ref.min));
  refImg.AddValue(L"max", JsonInt(ref.max));
  refImg.AddValue(L"scale_factor", JsonInt(ref.scaleFactor));
  refImg.AddValue(L"comp_influence", Json(ref.compInfluence));
  const AITools::DestImageConstraints& dest = model.GetDestImgConstraints();
  Json::Object destImg;
  destImg.AddValue(L"min", JsonInt(dest.min));
  destImg.AddValue(L"max", JsonInt(dest.max));
  destImg.AddValue(L"scale_factor", JsonInt(dest.scaleFactor));
  destImg.AddValue(L"aspect_ratio_values", JsonInt(dest.aspectRatioValues));

  Json::Object object;
  object.AddValue(L"internal_name", model.GetInternalName());
  // The same getter fills two fields: false gives the user-facing name, true the debug label.
  object.AddValue(L"display_name", model.GetDisplayName(false));
  object.AddValue(L"debug_label", model.GetDisplayName(true));
  object.AddValue(L"caption", model.GetCaption());
  object.AddValue(L"cost", JsonInt(model.GetCost()));
  object.AddValue(L"aspect_ratios", Json(std::move(ratios)));
  object.AddValue(L"ref_img", Json(std::move(refImg)));
  object.AddValue(L"dest_img", Json(std::move(destImg)));
  return Json(std::move(object));
}

Json ImageFileJson(const std::string& path, int width, int height) {
  Json::Object object;
  // The path arrives as UTF-8 and is converted to the JSON library's own string type.
  object.AddValue(L"path", QelFromUtf8(path));
  object.AddValue(L"width", JsonInt(width));
  object.AddValue(L"height", JsonInt(height));
  return Json(std::move(object));
}

void PrintJson(const Json& value) {
  const std::string text = value.ToUtf8();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace QelCli
