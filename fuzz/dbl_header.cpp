// Table headers: the input overwrites the head of a sound metadata table, which then goes
// through open, walk, find, insert and delete. A table the open accepts must stay sound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/cachedb/table_exercise.h"

namespace {

// Reads the base table once and keeps it for later inputs. A file shorter than dbl::BeginRows
// aborts, so the overwrite below has a whole head to replace.
const std::string& Base() {
  static const std::string bytes = [] {
    std::ifstream in(ZELKORA_DBL_BASE, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < dbl::BeginRows) std::abort();
    return b;
  }();
  return bytes;
}

// Made on the first call, with a name unique to this process, so runs side by side don't write
// over each other's TM.dbl.
const std::string& Folder() {
  static const std::string dir = [] {
    char name[] = "/tmp/fuzz-dbl-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    return std::string(name);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string file = Base();
  // Both counts are equal, so the file keeps its length: a shorter input leaves the rest of the
  // sound head in place, and bytes past dbl::BeginRows are ignored.
  file.replace(0, std::min<size_t>(size, dbl::BeginRows), reinterpret_cast<const char*>(data),
               std::min<size_t>(size, dbl::BeginRows));
  const std::string path = Folder() + "/TM.dbl";
  {
    // The block closes the stream, which flushes the bytes before the table is opened.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), std::streamsize(file.size()));
  }
  const UnicodeString folder = platform::FromUtf8(Folder());
  const dblexercise::Outcome o = dblexercise::ExerciseMetadataTable(folder, 5);
  if (o.Open == ObjectOk) {
    const sCacheTableDecl& d = CacheTableDecl(ctTM);
    TDBLiteTable t(folder, d.Name, CacheTableFields(ctTM), d.FieldCount, d.Schema, false);
    // A refused head is a normal result; an accepted one must pass the exercise and open once
    // more.
    if (o.Failed != 0 || OpenTable(t, 2) != ObjectOk) std::abort();
    CloseTable(t);
  }
  std::remove(path.c_str());
  return 0;
}
