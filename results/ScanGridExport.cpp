// The four writers of the selected, visible items of the shown groups (CSV in UTF-16, HTML, XML
// and JSON in UTF-8) and the menu entries that ask for their file names. Every text is escaped
// for its format, so that any file name keeps the layout intact; a file is written whole or not
// at all (platform::ReplacingFileWriter). Main thread only; the files' times (and the CSV's
// lines) are made by helper threads that end before the writing.
#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/Format.h"
#include "foundation/Lang.h"
#include "foundation/LibGenControls.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "platform/errors.h"
#include "platform/replacing_writer.h"
#include "platform/time.h"
#include "results/ScanGrid.h"
#include "results/ScanGridExport.h"
#include "scan/GroupItems.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "ui/Dialogs.h"

namespace {
const char16_t* const kSrc = u"ScanGridExport.cpp";

using platform::AppendUtf8;
using platform::ForEachCodePoint;

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

namespace exportfmt {

std::string HtmlText(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  ForEachCodePoint(s, [&](char32_t cp, bool lone) {
    switch (lone ? 0 : cp) {
      case 0: AppendUtf8(out, kReplacement); break;
      case u'&': out += "&amp;"; break;
      case u'<': out += "&lt;"; break;
      case u'>': out += "&gt;"; break;
      case u'"': out += "&quot;"; break;
      case u'\'': out += "&#39;"; break;
      case u'\r': out += "&#13;"; break;
      default: AppendUtf8(out, cp);
    }
  });
  return out;
}

std::string XmlText(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  ForEachCodePoint(s, [&](char32_t cp, bool lone) {
    if (lone || cp == 0xFFFE || cp == 0xFFFF || (cp < 0x20 && cp != u'\t' && cp != u'\n' && cp != u'\r')) {
      AppendUtf8(out, kReplacement);
      return;
    }
    switch (cp) {
      case u'&': out += "&amp;"; break;
      case u'<': out += "&lt;"; break;
      case u'>': out += "&gt;"; break;
      case u'\r': out += "&#13;"; break;
      default: AppendUtf8(out, cp);
    }
  });
  return out;
}

std::string JsonText(std::u16string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 8);
  ForEachCodePoint(s, [&](char32_t cp, bool lone) {
    if (lone) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
      return;
    }
    switch (cp) {
      case u'"': out += "\\\""; break;
      case u'\\': out += "\\\\"; break;
      case u'\n': out += "\\n"; break;
      case u'\r': out += "\\r"; break;
      case u'\t': out += "\\t"; break;
      case u'\b': out += "\\b"; break;
      case u'\f': out += "\\f"; break;
      default:
        if (cp < 0x20) {
          out += "\\u00";
          out.push_back(kHex[cp >> 4]);
          out.push_back(kHex[cp & 0xF]);
        } else {
          AppendUtf8(out, cp);
        }
    }
  });
  return out;
}

UnicodeString CsvText(std::u16string_view s) {
  UnicodeString out;
  out.reserve(s.size());
  ForEachCodePoint(s, [&](char32_t cp, bool lone) {
    if (lone && (cp < 0xDC80 || cp > 0xDCFF)) cp = kReplacement;
    if (cp >= 0x10000) {
      out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  });
  return out;
}

// CsvField(s, separator) is s itself: no surrogate to check, nothing that asks for quotes.
bool CsvFieldIsPlain(std::u16string_view s, std::u16string_view separator) {
  for (char16_t c : s)
    if ((c >= 0xD800 && c <= 0xDFFF) || c == u'"' || c == u'\r' || c == u'\n') return false;
  return separator.empty() || s.find(separator) == std::u16string_view::npos;
}

UnicodeString CsvField(std::u16string_view s, std::u16string_view separator) {
  const UnicodeString clean = CsvText(s);
  if (separator.empty()) return clean;
  const bool quote = clean.find(separator) != UnicodeString::npos ||
                     clean.find_first_of(u"\"\r\n") != UnicodeString::npos;
  if (!quote) return clean;
  UnicodeString out = u"\"";
  for (char16_t c : clean) {
    if (c == u'"') out.push_back(u'"');
    out.push_back(c);
  }
  out.push_back(u'"');
  return out;
}

UnicodeString CsvSeparator(const UnicodeString& setting) { return StringReplaceAll(setting, u"\\t", u"\t"); }

}  // namespace exportfmt

namespace {

using namespace exportfmt;

// A time text held in place: the helper threads that make them allocate nothing the writer
// would free. FormatDateTimeLayout's longest text, "dd/mm/yyyyy hh:mm:ss" (a file time's year has
// at most five digits), is 20 units long.
struct sTimeText {
  char16_t Units[24];
  uint8_t Size = 0;
  operator std::u16string_view() const { return {Units, Size}; }
};

// The three time texts of an item, read when it is written; empty when the file cannot be read.
struct sTimes {
  sTimeText Creation, Access, Write;
};

sTimeText TimeText(const platform::FILETIME& ft, int32_t layout) {
  sTimeText out;
  platform::SYSTEMTIME st;
  if (!platform::FileTimeToSystemTime(ft, st)) return out;
  const UnicodeString text =
      FormatDateTimeLayout(st.wDay, st.wMonth, st.wYear, st.wHour, st.wMinute, st.wSecond, layout);
  out.Size = uint8_t(std::min(text.size(), std::size(out.Units)));
  std::copy_n(text.data(), out.Size, out.Units);
  return out;
}

sTimes ReadTimes(const TScanItem& item, int32_t layout) {
  sTimes t;
  platform::FILETIME c{}, a{}, w{};
  if (!platform::QueryFileTimes(item.GetPathFilename(), c, a, w)) return t;
  t.Creation = TimeText(c, layout);
  t.Access = TimeText(a, layout);
  t.Write = TimeText(w, layout);
  return t;
}

UnicodeString Dims(const TScanItem& i) { return UIntToStr(i.Row.MediaWidth) + u" x " + UIntToStr(i.Row.MediaHeight); }
UnicodeString Folder(const TScanItem& i) { return i.Folder ? *i.Folder : UnicodeString(); }
UnicodeString ItemName(const TScanItem& i) { return i.Name ? *i.Name : UnicodeString(); }
bool Written(const TScanItem* i) { return i->View && !i->View->IsHidden() && i->View->Selected; }

// The UTF-16LE bytes of a text, appended.
void Append16(std::string& out, std::u16string_view s) {
  const size_t at = out.size();
  out.resize(at + 2 * s.size());
  char* p = out.data() + at;
  if constexpr (std::endian::native == std::endian::little) {
    if (!s.empty()) std::memcpy(p, s.data(), 2 * s.size());
  } else {
    for (char16_t c : s) {
      *p++ = char(c & 0xFF);
      *p++ = char(c >> 8);
    }
  }
}

// ASCII text (digits, " x ") as UTF-16LE, appended.
void AppendAscii16(std::string& out, std::string_view s) {
  for (char c : s) {
    out.push_back(c);
    out.push_back('\0');
  }
}

void AppendNumber16(std::string& out, uint64_t v) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  AppendAscii16(out, std::string_view(digits, size_t(end - digits)));
}

// CsvField(s, separator) as UTF-16LE, appended: most names go as they are.
void AppendCsvField16(std::string& out, std::u16string_view s, std::u16string_view separator) {
  if (CsvFieldIsPlain(s, separator))
    Append16(out, s);
  else
    Append16(out, CsvField(s, separator));
}

// work(from, to) over the ranges of [0, count) that make it up, on a few threads (the caller's
// among them); answers once every range is done. One range is at most kChunk long and starts at
// a multiple of it.
constexpr size_t kChunk = 64;

template <typename F>
void InParallel(size_t count, F work) {
  constexpr size_t kPerThread = 512;
  const size_t threads = std::min<size_t>({16, std::max(1u, std::thread::hardware_concurrency()),
                                           (count + kPerThread - 1) / kPerThread});
  std::atomic<size_t> next{0};
  auto run = [&] {
    for (size_t from = next.fetch_add(kChunk); from < count; from = next.fetch_add(kChunk))
      work(from, std::min(count, from + kChunk));
  };
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(run);
  run();
  for (std::thread& h : helpers) h.join();
}

// The times of every written item, read up front by a few threads: one status call per file,
// most of an export's time on a large result. Answered in the order of `items`.
std::vector<sTimes> ReadAllTimes(const std::vector<const TScanItem*>& items, int32_t layout) {
  std::vector<sTimes> times(items.size());
  InParallel(items.size(), [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) times[k] = ReadTimes(*items[k], layout);
  });
  return times;
}

// The CSV lines of the written items without their group numbers, in UTF-16LE: made, with the
// files' times, by a few threads, one block per range of InParallel.
class CsvLineTails {
 public:
  CsvLineTails(const std::vector<const TScanItem*>& items, std::u16string_view separator, int32_t layout)
      : blocks_((items.size() + kChunk - 1) / kChunk), ends_(items.size()) {
    InParallel(items.size(), [&](size_t from, size_t to) {
      std::string& block = blocks_[from / kChunk];
      for (size_t k = from; k < to; ++k) {
        AppendTail(block, *items[k], ReadTimes(*items[k], layout), separator);
        ends_[k] = block.size();
      }
    });
  }
  // The bytes of item k's line after its group number.
  std::string_view Tail(size_t k) const {
    const size_t begin = k % kChunk == 0 ? 0 : ends_[k - 1];
    return std::string_view(blocks_[k / kChunk]).substr(begin, ends_[k] - begin);
  }

 private:
  // S Path S Filename S CT S AT S WT S SIZE, then S DIMS S "\r\n" (image), S DIMS S MS "\r\n"
  // (video), S S MS "\r\n" (audio) or S S "\r\n".
  static void AppendTail(std::string& out, const TScanItem& i, const sTimes& t, std::u16string_view s) {
    const std::u16string_view none;
    Append16(out, s);
    AppendCsvField16(out, i.Folder ? std::u16string_view(*i.Folder) : none, s);
    Append16(out, s);
    AppendCsvField16(out, i.Name ? std::u16string_view(*i.Name) : none, s);
    Append16(out, s);
    Append16(out, t.Creation);
    Append16(out, s);
    Append16(out, t.Access);
    Append16(out, s);
    Append16(out, t.Write);
    Append16(out, s);
    AppendNumber16(out, i.Size);
    const int32_t kind = i.PoolKind();
    Append16(out, s);
    if (kind == 1 || kind == 2) {
      AppendNumber16(out, i.Row.MediaWidth);
      AppendAscii16(out, " x ");
      AppendNumber16(out, i.Row.MediaHeight);
    }
    Append16(out, s);
    if (kind == 2 || kind == 3) AppendNumber16(out, i.Duration());
    AppendAscii16(out, "\r\n");
  }

  std::vector<std::string> blocks_;
  std::vector<size_t> ends_;
};

// One run of a writer: the log lines, the file, the redraw lock and the end message.
class ExportRun {
 public:
  ExportRun(TScanDrawGrid& grid, const char16_t* operation, const UnicodeString& path, UnicodeString& failure)
      : grid_(grid), operation_(operation), path_(path), failure_(failure) {
    failure_.clear();
    LogIfPresent(kSrc, __LINE__, operation_, u"Begin Export", LOG_INFO, path_);
    layout = grid.Host() ? grid.Host()->DateFormatIndex() : 0;
    title = LangText(10001) + u" " + IntToStr(grid.Scan ? grid.Scan->Params.SearchId : 0);
  }
  bool Open() {
    if (writer_.Begin(path_) != 0) {
      (void)Finish();
      return false;
    }
    LockRedraw(&grid_);
    locked_ = true;
    return true;
  }
  void Write(std::string_view bytes) { writer_.Write(bytes); }
  // Publishes the file; the end message and log lines. True when the file was written.
  bool Finish() {
    uint32_t code = writer_.Error();
    if (code == 0) code = writer_.Commit();
    if (locked_) UnlockRedraw(&grid_);
    locked_ = false;
    const bool quiet = grid_.Scan && grid_.Scan->Unattended;
    if (code == 0) {
      if (!quiet) ShowMsgDlg(LangText(11495), MSG_INFORMATION);
    } else {
      const int err = writer_.Errno();
      failure_ = err != 0 ? platform::ErrnoMessage(err) : platform::SystemErrorText(code);
      writer_.Abort();
      const UnicodeString cause = writer_.Cause();
      LogIfPresent(kSrc, __LINE__, operation_, u"End Export faild!", LOG_WARNING,
                   cause.empty() ? path_ : path_ + u"; " + cause, int32_t(code));
      if (!quiet) ShowMsgDlg(LangText(11288), MSG_ERROR);
    }
    LogIfPresent(kSrc, __LINE__, operation_, u"End Export", LOG_INFO);
    return code == 0;
  }
  // The written items of every shown group, in the order of ForEachGroup.
  std::vector<const TScanItem*> WrittenItems() const {
    std::vector<const TScanItem*> written;
    for (TGroupItems* g : *grid_.ShownGroups)
      for (TScanItem* i : g->Items)
        if (Written(i)) written.push_back(i);
    return written;
  }
  // The walk: every shown group with its number, its written items in column order, and the
  // place of the first of them in WrittenItems().
  template <typename F>
  void ForEachGroup(F f) {
    int32_t n = 0;
    size_t at = 0;
    std::vector<TScanItem*> items;
    for (TGroupItems* g : *grid_.ShownGroups) {
      ++n;
      items.clear();
      for (TScanItem* i : g->Items)
        if (Written(i)) items.push_back(i);
      f(n, *g, items, at);
      at += items.size();
    }
  }

  int32_t layout = 0;
  UnicodeString title;

 private:
  TScanDrawGrid& grid_;
  const char16_t* operation_;
  UnicodeString path_;
  UnicodeString& failure_;
  platform::ReplacingFileWriter writer_;
  bool locked_ = false;
};

}  // namespace

bool TScanDrawGrid::ExportCSV(const UnicodeString& path) {
  ExportRun run(*this, u"ExportCSV", path, lastExportFailure_);
  const UnicodeString s = CsvSeparator(Host() ? Host()->CsvSeparator() : UnicodeString(u","));
  if (!run.Open()) return false;
  std::string out = "\xFF\xFE";
  Append16(out, u"GroupId" + s + u"Path" + s + u"Filename" + s + u"Creation Time" + s + u"Last Access Time" + s +
                    u"Last Write Time" + s + u"File size (bytes)" + s + u"Dimension (pixels)" + s + u"Duration (ms)\r\n");
  run.Write(out);
  out.clear();
  const CsvLineTails tails(run.WrittenItems(), s, run.layout);
  // Lines are gathered into blocks of about this many bytes before they go to the file.
  constexpr size_t kBlock = 1 << 16;
  out.reserve(kBlock + 4096);
  run.ForEachGroup([&](int32_t n, TGroupItems&, const std::vector<TScanItem*>& items, size_t at) {
    for (size_t k = at; k < at + items.size(); ++k) {
      AppendNumber16(out, uint64_t(n));
      out += tails.Tail(k);
      if (out.size() >= kBlock) {
        run.Write(out);
        out.clear();
      }
    }
  });
  run.Write(out);
  return run.Finish();
}

bool TScanDrawGrid::ExportHTML(const UnicodeString& path) {
  ExportRun run(*this, u"ExportHTML", path, lastExportFailure_);
  if (!run.Open()) return false;
  std::string out =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">"
      "\r\n<html>\r\n<head>\r\n<title>" +
      HtmlText(run.title) +
      "</title>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n"
      "<style type=\"text/css\"><!--\r\n"
      "table { border: 1px solid #669bdc; background:#48688e; margin-top: 50px;border-spacing: 1px;}"
      "tr.odd {background:#dbeafb;}"
      "tr.even {background:#dbfbf0;}"
      "tr.header {background:#285080; color:#FFFFFF;}"
      "th,td {padding:4px 6px;}"
      "--></style>\r\n"
      "</head>\r\n<body>\r\n<center>\r\n<table>\r\n";
  out +=
      "<tr class=\"header\">\r\n\t<th>GroupId</th><th>Path</th><th>Filename</th><th>Creation Time</th>"
      "<th>Last Access Time</th><th>Last Write Time</th><th>File size (bytes)</th><th>Dimension (pixels)</th>"
      "<th>Duration (ms)</th>\r\n</tr>\r\n";
  run.Write(out);
  const std::vector<sTimes> times = ReadAllTimes(run.WrittenItems(), run.layout);
  run.ForEachGroup([&](int32_t n, TGroupItems&, const std::vector<TScanItem*>& items, size_t at) {
    for (size_t k = 0; k < items.size(); ++k) {
      TScanItem* i = items[k];
      const sTimes& t = times[at + k];
      out = "<tr class=\"";
      out += n % 2 ? "odd" : "even";
      out += "\">\r\n\t<td>" + std::to_string(n) + "</td>\r\n\t<td>" + HtmlText(Folder(*i)) + "</td>\r\n\t<td>" +
             HtmlText(ItemName(*i)) + "</td>\r\n\t<td>" + HtmlText(t.Creation) + "</td>\r\n\t<td>" + HtmlText(t.Access) +
             "</td>\r\n\t<td>" + HtmlText(t.Write) + "</td>\r\n\t<td>" + std::to_string(i->Size);
      switch (i->PoolKind()) {
        case 1: out += "</td>\r\n\t<td>" + platform::ToUtf8(Dims(*i)) + "</td><td></td>\r\n"; break;
        case 2:
          out += "</td>\r\n\t<td>" + platform::ToUtf8(Dims(*i)) + "</td>\r\n<td>" + std::to_string(i->Duration()) + "</td>\r\n";
          break;
        case 3: out += "</td>\r\n\t<td></td>\r\n\t<td>" + std::to_string(i->Duration()) + "</td>\r\n"; break;
        default: out += "</td>\r\n<td></td>\r\n<td></td>\r\n"; break;
      }
      out += "</tr>\r\n";
      run.Write(out);
    }
  });
  run.Write("\r\n</table>\r\n</center>\r\n</body>\r\n</html>");
  return run.Finish();
}

bool TScanDrawGrid::ExportXML(const UnicodeString& path) {
  ExportRun run(*this, u"ExportXML", path, lastExportFailure_);
  if (!run.Open()) return false;
  run.Write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Export>\r\n\t<title>" + XmlText(run.title) +
            "</title>\r\n");
  std::string out;
  const std::vector<sTimes> times = ReadAllTimes(run.WrittenItems(), run.layout);
  run.ForEachGroup([&](int32_t n, TGroupItems&, const std::vector<TScanItem*>& items, size_t at) {
    if (items.empty()) return;
    out = "\t<Group Id=\"" + std::to_string(n) + "\" Num=\"" + std::to_string(items.size()) + "\">\r\n";
    for (size_t k = 0; k < items.size(); ++k) {
      TScanItem* i = items[k];
      const sTimes& t = times[at + k];
      const int32_t kind = i->PoolKind();
      out += "\t\t<Duplicate>\r\n\t\t\t<Path>" + XmlText(Folder(*i)) + "</Path>\r\n\t\t\t<Filename>" +
             XmlText(ItemName(*i)) + "</Filename>\r\n\t\t\t<CreationTime>" + XmlText(t.Creation) +
             "</CreationTime>\r\n\t\t\t<LastAccessTime>" + XmlText(t.Access) + "</LastAccessTime>\r\n\t\t\t<LastWriteTime>" +
             XmlText(t.Write) + "</LastWriteTime>\r\n\t\t\t<FileSize>" + std::to_string(i->Size) + "</FileSize>\r\n";
      if (kind == 1 || kind == 2) out += "\t\t\t<Dimension>" + platform::ToUtf8(Dims(*i)) + "</Dimension>\r\n";
      if (kind == 2 || kind == 3) out += "\t\t\t<Duration>" + std::to_string(i->Duration()) + "</Duration>\r\n";
      out += "\t\t</Duplicate>\r\n";
    }
    out += "\t</Group>\r\n";
    run.Write(out);
  });
  run.Write("</Export>");
  return run.Finish();
}

bool TScanDrawGrid::ExportJSON(const UnicodeString& path) {
  ExportRun run(*this, u"ExportJSON", path, lastExportFailure_);
  if (!run.Open()) return false;
  run.Write("{\t\"Export\":[");
  std::string out;
  bool firstGroup = true;
  const std::vector<sTimes> times = ReadAllTimes(run.WrittenItems(), run.layout);
  run.ForEachGroup([&](int32_t n, TGroupItems& g, const std::vector<TScanItem*>& items, size_t at) {
    // A group whose every item is gone (deleted or moved) has nothing left to list.
    bool anyLeft = false;
    for (const TScanItem* i : g.Items) anyLeft = anyLeft || !i->View || i->View->Status < 2;
    if (!anyLeft) return;
    out = firstGroup ? "" : ",";
    firstGroup = false;
    out += "\r\n\t\t{\t\"GroupId\":\"" + std::to_string(n) + "\",\r\n\t\t\t\"Num\":\"" + std::to_string(g.Count()) +
          "\",\r\n\t\t\t\"Duplicates\":[";
    bool first = true;
    for (size_t k = 0; k < items.size(); ++k) {
      TScanItem* i = items[k];
      const sTimes& t = times[at + k];
      if (!first) out += ",";
      first = false;
      out += "\r\n\t\t\t\t{\"Path\":\"" + JsonText(Folder(*i)) + "\", \"Filename\":\"" + JsonText(ItemName(*i)) + "\"," +
             " \"CreationTime\":\"" + JsonText(t.Creation) + "\", \"LastAccessTime\":\"" + JsonText(t.Access) +
             "\", \"LastWriteTime\":\"" + JsonText(t.Write) + "\"," + " \"FileSize\":\"" + std::to_string(i->Size) +
             "\"";
      switch (i->PoolKind()) {
        case 1: out += ", \"Dimension\":\"" + platform::ToUtf8(Dims(*i)) + "\""; break;
        case 2:
          out += ", \"Dimension\":\"" + platform::ToUtf8(Dims(*i)) + "\", \"Duration\":\"" + std::to_string(i->Duration()) + "\"";
          break;
        case 3: out += ", \"Duration\":\"" + std::to_string(i->Duration()) + "\""; break;
        default: break;
      }
      out += "}";
    }
    out += "\r\n\t\t\t]\r\n\t\t}";
    run.Write(out);
  });
  run.Write("\r\n\t]\r\n}");
  return run.Finish();
}

// ---- the menu entries

void TScanDrawGrid::ExportMenu(int32_t format) {
  struct sFormat {
    const char16_t* Ext;
    const char16_t* Filter;
    bool (TScanDrawGrid::*Writer)(const UnicodeString&);
  };
  static const sFormat kFormats[4] = {
      {u"csv", u"Excel (*.csv)|*.csv|Text Files (*.txt)|*.txt|All Files|*.*", &TScanDrawGrid::ExportCSV},
      {u"html", u"HTML (*.html)|*.html;*.htm|All Files|*.*", &TScanDrawGrid::ExportHTML},
      {u"xml", u"XML (*.xml)|*.xml|All Files|*.*", &TScanDrawGrid::ExportXML},
      {u"json", u"JSON (*.json)|*.json|All Files|*.*", &TScanDrawGrid::ExportJSON},
  };
  if (format < 0 || format > 3) return;
  const sFormat& f = kFormats[format];
  auto dialog = std::make_unique<ui::TSaveDialog>(ui::Application ? ui::Application->MainForm() : nullptr);
  dialog->SetDefaultExt(f.Ext);
  dialog->SetFilter(f.Filter);
  if (!dialog->Execute()) return;
  const UnicodeString name = dialog->FileName();
  dialog.reset();
  (void)(this->*f.Writer)(name);
}
