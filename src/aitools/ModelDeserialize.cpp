#include <QelGenAI/Model.h>

#include "aitools/JsonNumbers.h"
#include "aitools/LangString.h"

namespace AITools {
namespace {

// The member when it holds an object, else `empty`.
const Json::Object& ReadObject(const Json::Object& entry, const wchar_t* key, const Json::Object& empty) {
  const Json* value = entry.GetValue(key);
  if (value == nullptr || !value->IsObject()) return empty;
  return value->GetObject();
}

}  // namespace

void Model::Deserialize(const Json::Array& models, std::map<QelStringT<wchar_t>, Model>& out,
                        std::map<QelStringT<wchar_t>, AspectRatio>& dictionary) {
  out.clear();
  const Json::Object emptyObject;
  for (const Json& element : models) {
    const Json::Object& entry = element.GetObject();  // std::bad_cast for a non-object

    Model fresh;
    fresh.m_caption = entry.GetStringOrEmpty(L"caption");
    fresh.m_debugLabel = entry.GetStringOrEmpty(L"debug_label");
    fresh.m_label = entry.GetStringOrEmpty(L"label");
    fresh.m_internalName = entry.GetStringOrEmpty(L"internal_name");

    // A missing "aspect_ratios" gives an empty list; any other alternative
    // throws std::bad_cast.
    if (const Json* ratios = entry.GetValue(L"aspect_ratios")) {
      const Json::Array& ids = ratios->GetArray();
      fresh.m_aspectRatios.resize(ids.GetSize());
      size_t i = 0;
      for (const Json& id : ids) {
        // Unknown identifiers are added to the dictionary with empty fields.
        const AspectRatio& known = dictionary[id.GetString()];
        fresh.m_aspectRatios[i].displayName = GetCurrentLangString(known.displayName);
        fresh.m_aspectRatios[i].ratio = known.ratio;
        ++i;
      }
    }

    fresh.m_cost = DoubleToInt32(GetDoubleValue(entry, L"cost", 0));
    fresh.m_refImgConstraints.ReadFromJson(ReadObject(entry, L"ref_img", emptyObject));
    fresh.m_destImgConstraints.ReadFromJson(ReadObject(entry, L"dest_img", emptyObject));

    // The last entry with a given name wins whole.
    out[fresh.m_internalName] = fresh;
  }
}

}  // namespace AITools
