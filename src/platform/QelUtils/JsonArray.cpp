/*
 * Holds a Json array's elements in one vector: Add appends by moving, while the size, the
 * iterators and the bounds-checked constant indexing only read it.
 */
#include <QelUtils/Json.h>

#include <stdexcept>

namespace QelUtils {

Json::Array::Array() noexcept = default;
Json::Array::Array(Vector elements) noexcept : m_elements(std::move(elements)) {}
Json::Array::Array(const Array&) = default;
Json::Array::Array(Array&&) noexcept = default;
Json::Array& Json::Array::operator=(const Array&) = default;
Json::Array& Json::Array::operator=(Array&&) noexcept = default;
Json::Array::~Array() = default;

// The value is taken by copy or move at the call and then moved in, so no second copy is made
// here.
void Json::Array::Add(Json value) { m_elements.push_back(std::move(value)); }
size_t Json::Array::GetSize() const noexcept { return m_elements.size(); }
// Out of range throws std::out_of_range rather than reading past the end.
const Json& Json::Array::operator[](size_t index) const { return m_elements.at(index); }
Json::Array::const_iterator Json::Array::begin() const noexcept { return m_elements.begin(); }
Json::Array::const_iterator Json::Array::end() const noexcept { return m_elements.end(); }

}  // namespace QelUtils
