/*
 * Splits the bytes of a UTF-16LE log into entries and reads zip members into memory. The parser
 * moves from entry to entry: a scrambled frame carries its length, while plain text runs to a
 * blank line that is followed by another entry or the end. On bad input it sets the error and
 * returns the entries read so far.
 */
#include "tests/common/log_reader.h"

#include <zip.h>

#include "foundation/CharCrypt.h"
#include "platform/text.h"

namespace ztest {

namespace {

bool StartsEntry(const UnicodeString& u, size_t i) {
  if (i >= u.size() || u[i] != u'[') return false;
  const size_t close = u.find(u']', i);
  // In "[123]  Id:" the bracket closes 4 units on, which is within the limit of 11.
  return close != UnicodeString::npos && close - i < 12 && u.compare(close, 6, u"]  Id:") == 0;
}

}  // namespace

std::vector<LogEntry> ParseLogEntries(const std::string& bytes, std::string* error) {
  std::vector<LogEntry> out;
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return out;
  };
  if (bytes.size() < 2 || uint8_t(bytes[0]) != 0xFF || uint8_t(bytes[1]) != 0xFE) return fail("no byte-order mark");
  const UnicodeString u =
      platform::FromUtf16LEBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
  size_t i = 0;
  while (i < u.size()) {
    if (u[i] == 0x1A8D) {
      if (i + 5 > u.size() || u[i + 1] != 0xDC6D || u[i + 2] != 0x8897) return fail("bad frame start");
      // The length is the XOR of two units: 0x1234 and 0x1230 give 4. Those two units are passed
      // to the decoder along with the text, hence n + 2 below.
      const size_t n = uint16_t(u[i + 3] ^ u[i + 4]);
      const size_t end = i + 5 + n;
      if (end + 3 > u.size() || u.compare(end, 3, UnicodeString{0x8897, 0xDC6D, 0x1A8D}) != 0)
        return fail("bad frame end");
      const UnicodeString units = u.substr(i + 3, n + 2);
      out.push_back({platform::ToUtf8(DecodeStringW(units.data())), true});
      i = end + 3;
      continue;
    }
    size_t j = i;
    for (;;) {
      const size_t k = u.find(u"\r\n\r\n", j);
      if (k == UnicodeString::npos) return fail("unterminated plain entry");
      const size_t next = k + 4;
      if (next == u.size() || u[next] == 0x1A8D || StartsEntry(u, next)) {
        out.push_back({platform::ToUtf8(u.substr(i, next - i)), false});
        i = next;
        break;
      }
      // Steps over one line break only, so that of three in a row the second and third are also
      // tried as the entry's end.
      j = k + 2;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ReadZipMembers(const std::filesystem::path& archive) {
  std::vector<std::pair<std::string, std::string>> out;
  int err = 0;
  zip_t* z = zip_open(archive.string().c_str(), ZIP_RDONLY, &err);
  if (!z) return out;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0) continue;
    std::string data(size_t(st.size), '\0');
    if (zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0)) {
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
    out.emplace_back(st.name ? st.name : "", std::move(data));
  }
  zip_close(z);
  return out;
}

}  // namespace ztest
