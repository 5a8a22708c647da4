/*
 * Model holds one catalogue entry: its caption, labels, internal name, aspect-ratio list,
 * reference and destination image constraints and cost. Copies use the defaults, while both moves
 * are written out so that the moved-from model always ends with an empty aspect-ratio list.
 * GetDisplayName resolves the multi-language label against the host's current language at every
 * call, unless the raw debug label is asked for.
 */
#include <QelGenAI/Model.h>

#include <utility>

#include "aitools/LangString.h"

namespace AITools {

Model::Model() = default;
Model::Model(const Model& other) = default;
Model& Model::operator=(const Model& other) = default;
Model::~Model() = default;

// The strings and the list are moved, but the constraint structs and the cost are copied, so the
// source keeps those values.
Model::Model(Model&& other) noexcept
    : m_caption(std::move(other.m_caption)),
      m_debugLabel(std::move(other.m_debugLabel)),
      m_label(std::move(other.m_label)),
      m_internalName(std::move(other.m_internalName)),
      m_aspectRatios(std::move(other.m_aspectRatios)),
      m_refImgConstraints(other.m_refImgConstraints),
      m_destImgConstraints(other.m_destImgConstraints),
      m_cost(other.m_cost) {
  other.m_aspectRatios.clear();  // a moved-from vector is only "valid"; make it empty
}

Model& Model::operator=(Model&& other) noexcept {
  if (this == &other) return *this;
  m_caption = std::move(other.m_caption);
  m_debugLabel = std::move(other.m_debugLabel);
  m_label = std::move(other.m_label);
  m_internalName = std::move(other.m_internalName);
  std::vector<AspectRatio>().swap(m_aspectRatios);  // release our own list first
  m_aspectRatios.swap(other.m_aspectRatios);
  m_refImgConstraints = other.m_refImgConstraints;
  m_destImgConstraints = other.m_destImgConstraints;
  m_cost = other.m_cost;
  return *this;
}

// The label is parsed again on each call, so a language switch in the host shows at the next call.
QelStringT<wchar_t> Model::GetDisplayName(bool debug) const {
  if (debug) return m_debugLabel;
  return GetCurrentLangString(m_label);
}

QelStringT<wchar_t> Model::GetInternalName() const { return m_internalName; }
QelStringT<wchar_t> Model::GetCaption() const { return m_caption; }
int Model::GetCost() const { return m_cost; }
bool Model::GetCompInfluenceSupport() const { return m_refImgConstraints.compInfluence; }
const RefImageConstraints& Model::GetRefImgConstraints() const { return m_refImgConstraints; }
const DestImageConstraints& Model::GetDestImgConstraints() const { return m_destImgConstraints; }
std::vector<AspectRatio> Model::GetAspectRatioList() const { return m_aspectRatios; }

}  // namespace AITools
