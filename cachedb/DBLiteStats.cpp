// The statistics text of a table: state, file size, row counts, header row ids, growth step,
// views, free place and locked rows.
#include <cmath>

#include "cachedb/DBLiteCheck.h"

using namespace dbl;

// Closed and busy tables give a single line and are not touched further. Otherwise the rows are
// walked twice, first to count kinds and at the end to count locks.
void GetStatistics(TDBLiteTable& t, std::vector<UnicodeString>& lines) {
  const int32_t state = t.State;
  if (state == TableClosed) {
    lines.push_back(u"Table closed!!!");
    return;
  }
  if (state == TableBusy) {
    lines.push_back(u"Table busy!!!");
    return;
  }
  lines.push_back(u"Table opened Level " + IntToStr(state));

  // Constructed before the header is read and kept to the end, so both walks and the header values
  // fall within its lifetime.
  TDBLiteShared shared(t);
  TDBLiteMap& m = t.Map();
  TDataHeader h = m.DataHeader();
  const uint64_t x = uint64_t(m.MappedSize);
  const uint32_t M = t.MaxRowLength();
  lines.push_back(u"Filesize: " + UIntToStr(x) + u" bytes");

  const RowId first = h.FirstRow();
  uint64_t live = 0, free = 0, locked = 0;
  // Crosses view boundaries, which moves the calling thread's record along. In the first walk,
  // rows neither live nor free are left out of both counts.
  auto walk = [&](bool countLocks) {
    if (first == 0) return;
    for (uint8_t* row = t.RowAt(first); row; row = m.NextRow(row, true)) {
      if (countLocks) {
        if (RowLockHolder(row) != 0) ++locked;
      } else if (RowKind(row) == kRowLive) {
        ++live;
      } else if (RowKind(row) == kRowFree) {
        ++free;
      }
    }
  };
  walk(false);

  const uint64_t count = h.RowCount();
  UnicodeString normal = u"# Row normal (Header/Count): " + UIntToStr(count) + u"/" + UIntToStr(live);
  // The marks show that the header's row count disagrees with the rows actually found, as in 10/9.
  if (count != live) normal += u" !!!!!";
  lines.push_back(normal);
  lines.push_back(u"# Row link (Count): " + UIntToStr(free));
  lines.push_back(u"BFLS=" + IntToHex(BeginRows, 8) + IntToHex(first, 8) + IntToHex(h.LastRow(), 8) +
                  IntToHex(h.SearchRow(), 8));

  const uint32_t base = SeriesBase(M);
  const uint32_t k = x == 0 ? 0 : ExtendStep(x, base);
  lines.push_back(u"# ExtendId: " + UIntToStr(k));

  const uint32_t V = uint32_t(m.ViewSize);
  const float views = std::ceil(float(x) / float(V));
  lines.push_back(u"File size: " + UIntToStr(x) + u" bytes. " + UIntToStr(x / 1024) + u" kb. (" +
                  IntToStr(int64_t(views)) + u" MapViews)");

  const RowId last = h.LastRow();
  int64_t p = 0;
  if (last != 0) {
    // Counts how many rows of maximum length would fit up to and including the last row. With last
    // 900 bytes past BeginRows and M 100, s is 1000 / 100 = 10; 5 counted rows then give 50%.
    // Shorter rows can outnumber s, which makes the percentage negative.
    const uint64_t s = (last + M - BeginRows) / M;
    if (s != 0) p = int64_t(std::trunc((1.0f - float(count) / float(s)) * 100.0f));
  }
  lines.push_back(u"Free place b/t rows: " + IntToStr(p) + u"%");

  uint64_t tail;
  // Without rows there is no last row to measure from, so all space after BeginRows is free.
  if (count == 0) tail = x > BeginRows ? x - BeginRows : 0;
  else tail = t.SlackAfter(t.RowAt(last));
  lines.push_back(u"Free place at end of file: " + UIntToStr(tail) + u" bytes. (" + UIntToStr(tail / M) +
                  u" rows.)");
  lines.push_back(u"");

  walk(true);
  lines.push_back(u"# LR=" + UIntToStr(locked));
}

// The leading :: is needed: without it the name would find this member instead of the free
// function.
void TDBLiteTable::GetStatistics(std::vector<UnicodeString>& lines) { ::GetStatistics(*this, lines); }
