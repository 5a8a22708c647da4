// One AI model of the service's catalogue: its names, the identifier the
// service knows it by, its cost, its aspect ratios and its image limits.
//
//   std::map<QelString, AITools::Model> models;
//   AITools::Model::Deserialize(document.GetArray(), models, dictionary);
//   QelString shown = models.at(L"brush-v2").GetDisplayName(false);
//
// The catalogue owns every record; hosts get const pointers that live as
// long as the catalogue. Records are not changed after Deserialize stored
// them, so concurrent reads are safe; Deserialize itself must not race any
// reader of the two maps.
#pragma once

#include <QelGenAI/Export.h>
#include <QelGenAI/ImageConstraints.h>
#include <QelGenAI/PictureRatio.h>
#include <QelPlatform/QelString.h>
#include <QelUtils/Json.h>

#include <cstdint>
#include <map>
#include <vector>

namespace AITools {

class QELGENAI_API Model {
 public:
  // Empty strings and list, cost 0, constraints all 0/false.
  Model();
  Model(const Model& other);
  Model& operator=(const Model& other);
  // Strings and list are taken over (the source's list is left empty);
  // constraints and cost are copied, so the source keeps them.
  Model(Model&& other) noexcept;
  Model& operator=(Model&& other) noexcept;
  ~Model();

  // debug: the debug label as stored (empty when the entry had none).
  // Otherwise the label resolved for the user-interface language current at
  // this call.
  QelStringT<wchar_t> GetDisplayName(bool debug) const;
  QelStringT<wchar_t> GetInternalName() const;
  // As the service sent it; not resolved by language.
  QelStringT<wchar_t> GetCaption() const;
  int GetCost() const;
  bool GetCompInfluenceSupport() const;
  // References into this record, valid while the record lives.
  const RefImageConstraints& GetRefImgConstraints() const;
  const DestImageConstraints& GetDestImgConstraints() const;
  // A copy, in catalogue order, display names already resolved.
  std::vector<AspectRatio> GetAspectRatioList() const;

  // Clears `out`, then stores one record per entry of `models` keyed by its
  // "internal_name" (a later entry with the same name replaces an earlier
  // one whole). Aspect-ratio identifiers are looked up in `dictionary`; an
  // unknown identifier is added to it with empty fields. Throws
  // std::bad_cast for an entry that is not an object, an "aspect_ratios"
  // that is present but not an array, or an identifier that is not a wide
  // string; `out` then holds the entries before the failing one and
  // `dictionary` keeps the entries added so far. Every other defect reads as
  // a default (empty text, 0, false, empty object).
  static void Deserialize(const Json::Array& models, std::map<QelStringT<wchar_t>, Model>& out,
                          std::map<QelStringT<wchar_t>, AspectRatio>& dictionary);

 private:
  QelStringT<wchar_t> m_caption;
  QelStringT<wchar_t> m_debugLabel;
  QelStringT<wchar_t> m_label;  // multi-language text, unparsed
  QelStringT<wchar_t> m_internalName;
  std::vector<AspectRatio> m_aspectRatios;
  RefImageConstraints m_refImgConstraints;
  DestImageConstraints m_destImgConstraints;
  int32_t m_cost = 0;
};

}  // namespace AITools
