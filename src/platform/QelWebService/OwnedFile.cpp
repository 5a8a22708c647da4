/*
 * Deletes the owned file when its owner is destroyed or assigned over; a move empties the source,
 * so only one owner deletes.
 */
#include "OwnedFile.h"

#include <QelUtils/SystemIO.h>

#include <utility>

namespace QelWebService {

OwnedFile::~OwnedFile() { Remove(); }

OwnedFile::OwnedFile(OwnedFile&& other) noexcept : m_path(std::exchange(other.m_path, QelString())) {}

OwnedFile& OwnedFile::operator=(OwnedFile&& other) noexcept {
  if (this != &other) {
    Remove();
    m_path = std::exchange(other.m_path, QelString());
  }
  return *this;
}

void OwnedFile::Remove() noexcept {
  if (!m_path.empty()) SystemIO::File::Delete(m_path.c_str());
  // Cleared so that a second call deletes nothing.
  m_path.clear();
}

}  // namespace QelWebService
