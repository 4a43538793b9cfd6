/*
 * Finds an existing thumbnail of a file and decides whether it still fits that file.
 * LookupThumbnail turns the path into a URI, hashes the URI into a file name and tries that name
 * in the size folders, then in the folders of recorded failures. A PNG found there is read into
 * memory and counts when the URI and the modification time in its text chunks match. No state is
 * kept between calls, so each lookup goes to the disk again.
 */
#include "platform/thumbcache.h"

#include <QCryptographicHash>
#include <QByteArray>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace platform {

namespace {

// The test for 0 is needed because strchr also finds the string's own terminator and would let a
// zero byte through.
bool UriSafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!$&'()*+,-./:=@_~", c) != nullptr;
}

std::string CacheRoot() {
  const char* x = std::getenv("XDG_CACHE_HOME");
  if (x && *x == '/') return std::string(x) + "/thumbnails";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/nonexistent") + "/.cache/thumbnails";
}

// A thumbnail is small: at most 16 MB is read.
bool ReadSmallFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st{};
  // Checked on the open descriptor, so type and size belong to the very file that is read below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (16 << 20)) {
    ::close(fd);
    return false;
  }
  out.resize(size_t(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, off_t(done));
    // An error or an early end stops the reading; the string is cut to the bytes that arrived and
    // Valid judges them.
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  out.resize(done);
  return true;
}

uint32_t Be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The time must be plain digits, so a file dated before 1970, whose time is negative, matches no
// thumbnail.
bool Valid(const std::string& png, const std::string& uri, int64_t mtime) {
  std::string u, m;
  if (!PngTextValue(png, "Thumb::URI", u) || u != uri) return false;
  if (!PngTextValue(png, "Thumb::MTime", m) || m.empty() || m.size() > 20) return false;
  for (char c : m)
    if (c < '0' || c > '9') return false;
  return std::strtoll(m.c_str(), nullptr, 10) == mtime;
}

}  // namespace

std::string ThumbnailUri(const UnicodeString& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : ToNativeName(path)) {
    if (UriSafe(c)) {
      uri.push_back(char(c));
    } else {
      uri.push_back('%');
      uri.push_back(hex[c >> 4]);
      uri.push_back(hex[c & 15]);
    }
  }
  return uri;
}

bool PngTextValue(const std::string& png, const std::string& key, std::string& value) {
  const auto* p = reinterpret_cast<const unsigned char*>(png.data());
  if (png.size() < 8 || std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) != 0) return false;
  // Texts may stand before or after the pixels: every chunk up to IEND is read, and a chunk
  // whose length or CRC is wrong ends the search.
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const uint32_t len = Be32(p + at);
    // A chunk is length, type, data and CRC, 12 bytes besides the data. The loop condition leaves
    // at least those 12, so the subtraction cannot wrap.
    if (len > png.size() - at - 12) return false;
    if (uint32_t(crc32(0, p + at + 4, uInt(len) + 4)) != Be32(p + at + 8 + len)) return false;
    const std::string type(png, at + 4, 4);
    if (type == "IEND") return false;
    if (type != "tEXt" && type != "iTXt") {
      at += 12 + size_t(len);
      continue;
    }
    const std::string data(png, at + 8, len);
    const size_t nul = data.find('\0');
    if (nul != std::string::npos && data.compare(0, nul, key) == 0 && nul == key.size()) {
      if (type == "tEXt") {
        value = data.substr(nul + 1);
        return true;
      }
      // Both bytes after the keyword must exist before they are read. A compressed text is passed
      // over and the search goes on.
      if (type == "iTXt" && nul + 2 < data.size() && data[nul + 1] == 0) {
        // compression flag 0, method, language tag \0, translated keyword \0, text
        size_t q = nul + 3;
        const size_t lang = data.find('\0', q);
        if (lang == std::string::npos) return false;
        const size_t trans = data.find('\0', lang + 1);
        if (trans == std::string::npos) return false;
        value = data.substr(trans + 1);
        return true;
      }
    }
    at += 12 + size_t(len);
  }
  return false;
}

ThumbCacheAnswer LookupThumbnail(const UnicodeString& path, int32_t size) {
  ThumbCacheAnswer answer;
  struct stat st{};
  const std::string native = ToNativeName(path);
  if (::stat(native.c_str(), &st) != 0) return answer;
  const std::string uri = ThumbnailUri(path);
  const QByteArray md5 =
      QCryptographicHash::hash(QByteArray(uri.data(), qsizetype(uri.size())), QCryptographicHash::Md5).toHex();
  const std::string name = std::string(md5.constData(), size_t(md5.size())) + ".png";
  const std::string root = CacheRoot();
  struct Bucket {
    const char* Folder;
    int32_t Size;
  };
  static const Bucket kBuckets[] = {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};
  // Size 200 starts at index 1 (256), goes on to 512 and 1024, then back to 128. A size above 1024
  // keeps index 3.
  int first = 3;
  for (int i = 0; i < 4; ++i)
    if (kBuckets[i].Size >= size) {
      first = i;
      break;
    }
  auto tryBucket = [&](int i, bool low) {
    const std::string file = root + "/" + kBuckets[i].Folder + "/" + name;
    std::string png;
    if (!ReadSmallFile(file, png) || !Valid(png, uri, int64_t(st.st_mtime))) return false;
    answer.Result = ThumbCacheAnswer::Hit;
    answer.File = FromNativeName(file);
    answer.LowQuality = low;
    answer.BucketSize = kBuckets[i].Size;
    return true;
  };
  for (int i = first; i < 4; ++i)
    if (tryBucket(i, false)) return answer;
  for (int i = first - 1; i >= 0; --i)
    if (tryBucket(i, true)) return answer;
  // A failure recorded by any thumbnailer.
  const std::string fail = root + "/fail";
  if (DIR* d = ::opendir(fail.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string png;
      // The modification time counts here too, so a recorded failure lapses once the file changes.
      if (ReadSmallFile(fail + "/" + e->d_name + "/" + name, png) && Valid(png, uri, int64_t(st.st_mtime))) {
        answer.Result = ThumbCacheAnswer::Failed;
        break;
      }
    }
    ::closedir(d);
  }
  return answer;
}

}  // namespace platform
