#include "ToolValues.h"

#include <cstring>

namespace QelGimp {

const ToolInfo* FindTool(const char* procedure) {
  for (const ToolInfo& info : kTools) {
    if (std::strcmp(info.procedure, procedure) == 0) return &info;
  }
  return nullptr;
}

void SetTextImpl(char* field, size_t size, const char* text) {
  size_t length = text == nullptr ? 0 : std::strlen(text);
  if (length >= size) {
    length = size - 1;
    // Back off to the start of the character that would be cut.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  if (length > 0) std::memcpy(field, text, length);
  field[length] = '\0';
}

}  // namespace QelGimp
