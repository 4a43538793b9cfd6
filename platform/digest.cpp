/*
 * Hashes one memory range in a single call through Qt's QCryptographicHash and copies the 16-byte
 * result into a fixed array.
 */
#include "platform/digest.h"
#include <QCryptographicHash>
#include <cstring>

namespace platform {

std::array<uint8_t, 16> Md5Digest(const void* data, size_t size) {
  QCryptographicHash h(QCryptographicHash::Md5);
  h.addData(QByteArrayView(static_cast<const char*>(data), static_cast<qsizetype>(size)));
  const QByteArray r = h.result();
  std::array<uint8_t, 16> out{};
  std::memcpy(out.data(), r.constData(), out.size());
  return out;
}

}  // namespace platform
