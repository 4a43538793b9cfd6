/*
 * Keeps the program's settings in one record and moves them between memory and the registry by way
 * of a single table. Each row ties a value name to a field of the record, its storage kind, its
 * default and a layer, and the table's order is also the load and save order. Defaults, loading
 * and saving walk the same rows, so a field that has no row is neither stored nor reset. Loading
 * checks the version before it reads a group, and a group that fails to read is reset and written
 * back. The proxy password bypasses the record and goes to the secret keeper.
 */
#include "settings/RegistrySettings.h"

#include <cstdlib>

#include "platform/registry.h"
#include "platform/secret.h"

TRegistrySettings RegistrySettings;

// ---------------------------------------------------------------------------------------------
// THostNameList

int THostNameList::IndexOf(const UnicodeString& name) const {
  // A plain scan in which names differing only in case count as the same.
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i], name)) return int(i);
  return -1;
}

int THostNameList::Add(const UnicodeString& name) {
  // The duplicate test comes first, so adding "NAS" to a list that holds "nas" returns the old
  // index and keeps the old spelling.
  const int at = IndexOf(name);
  if (at >= 0) return at;
  // Stops at the first entry that does not sort before the new name: with "alpha" and "delta"
  // stored, "Beta" goes in at 1. Later entries move up by one, so indexes taken before the call
  // may be stale.
  size_t i = 0;
  while (i < items_.size() && CompareText(items_[i], name) < 0) ++i;
  items_.insert(items_.begin() + std::ptrdiff_t(i), name);
  return int(i);
}

void THostNameList::Delete(int i) {
  // An index outside the list, negative ones included, changes nothing.
  if (i >= 0 && size_t(i) < items_.size()) items_.erase(items_.begin() + i);
}

UnicodeString THostNameList::Text() const {
  UnicodeString out;
  // The last entry gets its line break too, and an empty list gives an empty text. SetText reads
  // both forms back to the same list.
  for (const UnicodeString& s : items_) out += s + u"\r\n";
  return out;
}

void THostNameList::SetText(const UnicodeString& text) {
  items_.clear();
  UnicodeString line;
  // Trim serves only the test for a blank line; the name goes in with the spaces it had. Going
  // through Add sorts the names and drops duplicates, whatever order the text has.
  auto flush = [&] {
    if (!Trim(line).empty()) Add(line);
    line.clear();
  };
  for (char16_t c : text) {
    // Either character ends a line, so CR LF flushes twice and the second, empty line is dropped.
    // Texts with CR or LF alone split the same way.
    if (c == u'\r' || c == u'\n') flush();
    else line += c;
  }
  // Takes the last name when the text does not end in a line break.
  flush();
}

// ---------------------------------------------------------------------------------------------
// The value tables

namespace {

// Selects the registry type and the member pointer a row uses. Int and Byte are both stored as
// integers; Text, Ansi and HostList are all stored as strings.
enum class Kind { Int, Text, Ansi, Byte, HostList, Binary };
// Matters only in ApplySettingsDefaults: Always rows are applied on each call, Full rows just on a
// full reset. Resetting a single group ignores the layer.
enum class Layer { Always, Full };

using R = TRegistrySettings;

// One row of the table. The member pointer that matches the kind must be set, because the switches
// below use it without a test. HostList is the exception: it needs none, as it works on
// EnumManualHostNames directly.
struct Value {
  const char16_t* name;
  Kind kind;
  Layer layer;
  int32_t R::*i = nullptr;
  UnicodeString R::*t = nullptr;
  AnsiString R::*a = nullptr;
  uint8_t R::*b = nullptr;
  // Also the source for Byte rows, which narrow it to eight bits.
  int32_t defInt = 0;
  const char16_t* defText = u"";
  // Called each time the default is applied, not when the table is built, so the result follows
  // the environment of that moment.
  UnicodeString (*defFunc)() = nullptr;
  // Points at a member of TSettingsDefaults that is itself a function pointer, so it takes two
  // steps to call: first pick the member from the given object, then call what it holds.
  UnicodeString (*TSettingsDefaults::*defFrom)() = nullptr;
};

// The name is the sub-key below the settings key. It may hold a backslash, as in Scan\Video, and
// then names a nested key.
struct Group {
  const char16_t* name;
  std::vector<Value> values;
};

Value I(const char16_t* n, int32_t R::*m, int32_t def, Layer l = Layer::Always) {
  Value v{n, Kind::Int, l};
  v.i = m;
  v.defInt = def;
  return v;
}
Value T(const char16_t* n, UnicodeString R::*m, const char16_t* def, Layer l = Layer::Always) {
  Value v{n, Kind::Text, l};
  v.t = m;
  v.defText = def;
  return v;
}
Value TF(const char16_t* n, UnicodeString R::*m, UnicodeString (*def)(), Layer l) {
  Value v{n, Kind::Text, l};
  v.t = m;
  v.defFunc = def;
  return v;
}
Value A(const char16_t* n, AnsiString R::*m, const char16_t* def) {
  Value v{n, Kind::Ansi, Layer::Always};
  v.a = m;
  v.defText = def;
  return v;
}

// A default taken from the loader's TSettingsDefaults.
Value TD(const char16_t* n, UnicodeString R::*m, UnicodeString (*TSettingsDefaults::*def)(), Layer l) {
  Value v{n, Kind::Text, l};
  v.t = m;
  v.defFrom = def;
  return v;
}

// The one binary value, the theme picture key: its default is the loader's.
Value B(const char16_t* n, AnsiString R::*m) {
  Value v{n, Kind::Binary, Layer::Always};
  v.a = m;
  return v;
}

// The destination-folder dialog starts in the home folder.
UnicodeString HomeFolder() {
  const char* home = std::getenv("HOME");
  // Without HOME the root is used. Trailing slashes go, but one character is kept: "/home/u//"
  // becomes "/home/u", while "/" stays as it is.
  UnicodeString h = platform::FromUtf8(home ? home : "/");
  while (h.size() > 1 && h.back() == u'/') h.pop_back();
  return h;
}

// Built on the first call and kept until the program ends, so pointers to rows stay valid.
// ResetTips finds its group by position, so a group added or moved ahead of Tips means changing
// the index there.
const std::vector<Group>& Groups() {
  constexpr Layer F = Layer::Full;
  static const std::vector<Group> groups = {
      {u"DBLite",
       {I(u"NextCheckDeleteCacheTooOld", &R::NextCheckDeleteCacheTooOld, 0),
        I(u"DeleteCacheTooOldDays", &R::DeleteCacheTooOldDays, 180)}},
      {u"Extensions",
       {A(u"ImageDarkExt", &R::ImageDarkExt,
          u".psp|.wmf|.dcp|.dds|.dib|.txr|.dcm|.ase|.cin|.emf|.exr|.fl3|.fxg|.hdr|.jxr|.kmz|.mnu|.mos|.pano|"
          u".pcd|.pdd|.pdp|.ple|.psb|.pxr|.rle|.sct|.shh|.sta|.u3d|.wdp|"),
        A(u"VideoDarkExt", &R::VideoDarkExt, u""),
        A(u"AudioDarkExt", &R::AudioDarkExt,
          u".mid|.midi|.adt|.adts|.aif|.aifc|.aiffs|.au|.ec3|.lpcm|.m3u|.m4b|.e4p|.rmi|.snd|.wax|.wpl|.x3f|"),
        A(u"TextDarkExt", &R::TextDarkExt, u""), A(u"DocDarkExt", &R::DocDarkExt, u"")}},
      {u"Misc",
       {I(u"NumMaxThreadsX32", &R::NumMaxThreadsX32, 24),
        I(u"NumMaxThreadsX64", &R::NumMaxThreadsX64, 64),
        A(u"ETDMM", &R::ETDMM, u"Panasonic:DMC-FX12|"),
        T(u"MapAddress", &R::MapAddress, u"https://www.google.com/maps?q={lat},{lon}"),
        TD(u"LangDll", &R::LangDll, &TSettingsDefaults::LangDll, F),
        T(u"Theme", &R::Theme, u"ZKW Blue"),
        T(u"SubFolderPrefix", &R::SubFolderPrefix, u"Group_"),
        T(u"SubFolderDelimiter", &R::SubFolderDelimiter, u"{}"),
        TF(u"LastDestPath", &R::LastDestPath, &HomeFolder, Layer::Always),
        I(u"LangSource_F", &R::LangSource_F, 4, F),
        I(u"WPDRetryDurationOnBusy", &R::WPDRetryDurationOnBusy, 2, F),
        I(u"LastCheckUpdate", &R::LastCheckUpdate, 0),
        T(u"LastCheckUpdateVersion", &R::LastCheckUpdateVersion, u""),
        I(u"ImageSizeMin", &R::ImageSizeMin, 8, F),
        I(u"ImageFileSizeMax", &R::ImageFileSizeMax, 200000000, F),
        I(u"ImageResolutionMax", &R::ImageResolutionMax, 150000000, F),
        I(u"FileSizeSlowMin", &R::FileSizeSlowMin, 0),
        I(u"FileSizeSlowMax", &R::FileSizeSlowMax, 104857600),
        I(u"AppliTop", &R::AppliTop, -1),
        I(u"AppliLeft", &R::AppliLeft, -1),
        I(u"AppliWidth", &R::AppliWidth, -1),
        I(u"AppliHeight", &R::AppliHeight, -1),
        I(u"ProxyON", &R::ProxyON, 0),
        T(u"ProxyHost", &R::ProxyHost, u""),
        I(u"ProxyPort", &R::ProxyPort, 8080),
        T(u"ProxyUsername", &R::ProxyUsername, u""),
        T(u"ProxyPassword", &R::ProxyPassword, u""),
        T(u"ServerAddress1", &R::ServerAddress1, u"", F),
        T(u"ServerAddress2", &R::ServerAddress2, u"", F),
        T(u"MsgKeyNotice", &R::MsgKeyNotice, u"zkw.N7q2-Lh5c", F),
        T(u"MsgKeyCrash", &R::MsgKeyCrash, u"zkw.C3x8-Vr1m", F),
        T(u"ServiceNumberDebug", &R::ServiceNumberDebug, u"740319265518", F),
        T(u"ServiceNumberInfo", &R::ServiceNumberInfo, u"740319265519", F),
        T(u"ServiceNumberBanner", &R::ServiceNumberBanner, u"740319265520", F),
        T(u"SiteAddress", &R::SiteAddress, u"", F),
        T(u"ReleaseNoteAddress", &R::ReleaseNoteAddress, u""),
        B(u"ThemeKey", &R::ThemeKey)}},
      {u"CRC3",
       {I(u"FileSizeThreshold_1", &R::FileSizeThreshold_1, 5000000, F),
        I(u"Coverage100_1", &R::Coverage100_1, 5, F),
        I(u"FileSizeThreshold_2", &R::FileSizeThreshold_2, 50000000, F),
        I(u"Coverage100_2", &R::Coverage100_2, 1, F),
        T(u"ListExtFileX", &R::ListExtFileX, u"-", F),
        T(u"ListExtImage", &R::ListExtImage,
          u"+.jpg|.jxl|.tiff|.tif|.png|.jpf|.jp2|.jfk|.heic|.heif|.avif|.raw|.dng|.cr2|.cr3|.crw|.erf|.mrw|"
          u".orf|.rw2|.pef|.ptx|.sr2|.srf|.nef|.x3f|.kdc|.raf|.3fr|.rwl|",
          F),
        T(u"ListExtVideo", &R::ListExtVideo, u"-", F),
        T(u"ListExtAudio", &R::ListExtAudio, u"+.mp3|.wma|.ac3|.flac|.m4a|.mp2|.ogg|.opus|.amr|.wv|", F)}},
      {u"Viewer",
       {I(u"CacheNumFilesMax", &R::CacheNumFilesMax, 70, F), I(u"CacheBytesMax", &R::CacheBytesMax, 200000000, F),
        I(u"Resize", &R::Resize, 1, F)}},
      {u"Criteria",
       {I(u"SameRate100", &R::SameRate100, 1, F), I(u"SameBitrate100", &R::SameBitrate100, 1, F),
        I(u"SameDuration100", &R::SameDuration100, 1, F), I(u"SameDimension100", &R::SameDimension100, 1, F)}},
      {u"Tips",
       {I(u"TipOnStarting1", &R::TipOnStarting1, 1), I(u"TipOn1stDoublon", &R::TipOn1stDoublon, 1),
        I(u"TipMinMaxPanels", &R::TipMinMaxPanels, 7), I(u"TipClicTabSearch", &R::TipClicTabSearch, 10),
        I(u"TipMoveCell", &R::TipMoveCell, 15)}},
      {u"Scan\\Video",
       {I(u"S0ND", &R::S0ND, 95000), I(u"S1ND", &R::S1ND, 95000), I(u"S0NE", &R::S0NE, 400000),
        I(u"S1NE", &R::S1NE, 800000), I(u"S0NME", &R::S0NME, 30000), I(u"S1NME", &R::S1NME, 30000),
        I(u"SPKF", &R::SPKF, 950), I(u"SPRS", &R::SPRS, 1000)}},
      {u"Scan\\CellHint",
       {I(u"TimerOn", &R::TimerOn, 1200), I(u"TimerOff", &R::TimerOff, 8000),
        I(u"VideoStripeNum", &R::VideoStripeNum, 6), I(u"VideoStripeHeight", &R::VideoStripeHeight, 60),
        I(u"VideoStripeHamDist", &R::VideoStripeHamDist, 12),
        I(u"VideoStripeHorizStretch", &R::VideoStripeHorizStretch, 75)}},
      {u"Scan",
       {I(u"ModeNFDV", &R::ModeNFDV, 0), I(u"ModeVFDV", &R::ModeVFDV, 0), I(u"ModeDFV", &R::ModeDFV, 0),
        I(u"IPCMD", &R::IPCMD, 15000), I(u"IPCS", &R::IPCS, 5242880)}},
      {u"Enable",
       [] {
         // Built in a lambda because the list ends with a byte row, for which there is no builder
         // function.
         std::vector<Value> v = {
             I(u"SkipHiddenDir", &R::SkipHiddenDir, 0),
             I(u"DbgCode", &R::DbgCode, 0, Layer::Full),
             I(u"HashAlgo", &R::HashAlgo, 4),
             I(u"Crc2Recopy", &R::Crc2Recopy, 1),
             I(u"ET_Jpeg", &R::ET_Jpeg, 1),
             I(u"ET_Raw", &R::ET_Raw, 1),
             I(u"ET_Tiff", &R::ET_Tiff, 1),
             I(u"JpegAlt", &R::JpegAlt, 0),
             I(u"MetadataAlgo", &R::MetadataAlgo, 1),
             I(u"NetEnumAlgo", &R::NetEnumAlgo, 2),
             I(u"SDGRefresh", &R::SDGRefresh, 7),
             I(u"EAPIHH", &R::EAPIHH, 0),
             I(u"AvcInstallDir", &R::AvcInstallDir, 0),
             I(u"VideoTutoForce", &R::VideoTutoForce, 0),
             I(u"NoIdentifySubGroupsIfMNSC", &R::NoIdentifySubGroupsIfMNSC, 1),
             I(u"ThumbCachePhoto", &R::ThumbCachePhoto, 2),
             I(u"ThumbCacheVideo", &R::ThumbCacheVideo, 2),
             I(u"ThumbCacheAudio", &R::ThumbCacheAudio, 2),
             I(u"ThumbMethodImage", &R::ThumbMethodImage, 2),
             I(u"ThumbMethodVideo", &R::ThumbMethodVideo, 2),
             I(u"ThumbMethodAudio", &R::ThumbMethodAudio, 2),
             I(u"AS2S", &R::AS2S, 1),
             I(u"SC2S", &R::SC2S, 0),
             I(u"S2S", &R::S2S, 1),
             I(u"Debug", &R::Debug, 0),
             I(u"EF", &R::EF, 0),
         };
         Value stp{u"STP", Kind::Byte, Layer::Always};
         stp.b = &R::STP;
         // Byte rows take their default from defInt.
         stp.defInt = 1;
         v.push_back(stp);
         return v;
       }()},
      {u"Stats",
       {I(u"SNDFUS", &R::SNDFUS, 0, F), I(u"NumStarts", &R::NumStarts, 0, F), I(u"NumAppliCr", &R::NumAppliCr, 0, F),
        I(u"NumThreadCr", &R::NumThreadCr, 0, F)}},
      {u"NetServ",
       [] {
         std::vector<Value> v = {
             I(u"Port", &R::Port, 445, F),
             I(u"NumThMin", &R::NumThMin, 127, F),
             I(u"NumThMax", &R::NumThMax, 2114, F),
             I(u"TimeoutMin", &R::TimeoutMin, 300, F),
             I(u"TimeoutMax", &R::TimeoutMax, 500, F),
             I(u"CMin", &R::CMin, 16, F),
             I(u"CMax", &R::CMax, 30, F),
             I(u"ScanOnStart", &R::ScanOnStart, 1, F),
             I(u"EnumNet", &R::EnumNet, 1, F),
             I(u"EnumIpScan", &R::EnumIpScan, 1, F),
             I(u"EnumNetWaitFor", &R::EnumNetWaitFor, 0, F),
             I(u"EnumIpScanWaitFor", &R::EnumIpScanWaitFor, 0, F),
         };
         // Has no member pointer and no default text: its kind alone leads to the host list, and
         // its default is an empty list. It is pushed between the integer rows to hold its place
         // in the read and write order.
         v.push_back(Value{u"EnumManualHostNames", Kind::HostList, F});
         v.push_back(I(u"PeriodDiscov", &R::PeriodDiscov, 0, F));
         return v;
       }()},
  };
  return groups;
}

// Puts one field to its default. The functions in d are called without a null test, so a caller
// must have set those that the applied rows use.
void ApplyDefault(const Value& v, R& r, const TSettingsDefaults& d) {
  switch (v.kind) {
    case Kind::Int: r.*v.i = v.defInt; break;
    case Kind::Byte: r.*v.b = uint8_t(v.defInt); break;
    case Kind::Text:
      // The loader's function wins over a plain function, and that one over the fixed text. The
      // builders set just one of the three, so the order matters only for a row filled in by hand.
      r.*v.t = v.defFrom ? (d.*v.defFrom)() : v.defFunc ? v.defFunc() : UnicodeString(v.defText);
      break;
    case Kind::Ansi: r.*v.a = platform::UnicodeToAnsi(v.defText); break;
    case Kind::HostList: r.EnumManualHostNames.Clear(); break;
    case Kind::Binary: r.*v.a = d.ThemeKey(); break;
  }
}

// Covers both layers, since a reset group is written back whole and must not keep values from a
// read that stopped halfway.
void ApplyGroupDefaults(const Group& g, R& r, const TSettingsDefaults& d) {
  for (const Value& v : g.values) ApplyDefault(v, r, d);
}

// Moves a password found in the store into the secret keeper and blanks it there.
void MoveStoredPassword(platform::Registry& reg, const UnicodeString& stored) {
  // An empty text means there is nothing to move. Without this return, each load after the first
  // move would store an empty password over the kept one.
  if (stored.empty()) return;
  // Handed to the keeper before the stored copy is blanked, so at no point is the password missing
  // from both.
  platform::StoreSecret(u"ProxyPassword", stored);
  reg.WriteString(u"ProxyPassword", u"");
  platform::ScrubRegistryStore();
}

// Reads one row into the record. A RegistryValueError that leaves here makes LoadGroup reset the
// whole group; other errors pass through to the caller of LoadSettings.
void ReadValue(platform::Registry& reg, bool open, const Value& v, R& r, const TSettingsDefaults& d) {
  // Raises the same error type as a missing value in an open key, so LoadGroup handles an absent
  // key and an absent value in one way.
  const auto missingInteger = [&] {
    throw platform::RegistryValueError(u"Failed to get data for '" + UnicodeString(v.name) + u"'");
  };
  switch (v.kind) {
    case Kind::Int:
      if (!open) missingInteger();
      r.*v.i = reg.ReadInteger(v.name);
      break;
    case Kind::Byte:
      if (!open) missingInteger();
      // Keeps the low eight bits: a stored 257 reads as 1, and -1 as 255.
      r.*v.b = uint8_t(reg.ReadInteger(v.name) & 0xFF);
      break;
    case Kind::Text: {
      // With the key not open, text kinds read as empty and raise no error, unlike the integers
      // above.
      const UnicodeString s = open ? reg.ReadString(v.name) : UnicodeString();
      // The row is recognised by its member pointer, not by its name. The text read goes to the
      // keeper and the field is cleared, so the record does not carry the password after a load.
      if (v.t == &R::ProxyPassword) {
        MoveStoredPassword(reg, s);
        r.ProxyPassword.clear();
      } else {
        r.*v.t = s;
      }
      break;
    }
    case Kind::Ansi: r.*v.a = platform::UnicodeToAnsi(open ? reg.ReadString(v.name) : UnicodeString()); break;
    case Kind::HostList: r.EnumManualHostNames.SetText(open ? reg.ReadString(v.name) : UnicodeString()); break;
    case Kind::Binary: {
      // Missing, empty or of another type: the default, and nothing is repaired.
      RawBytes bytes;
      // Caught here and not in LoadGroup, where a bad picture key would reset all the other values
      // of Misc as well.
      try {
        if (open && reg.ValueExists(v.name)) bytes = reg.ReadBinary(v.name);
      } catch (const platform::RegistryValueError&) {
        bytes.clear();
      }
      r.*v.a = bytes.empty() ? d.ThemeKey() : AnsiString(bytes.begin(), bytes.end());
      break;
    }
  }
}

// The counterpart of ReadValue; the two must agree on the registry type of each kind, or the next
// load would reset the group.
void WriteValue(platform::Registry& reg, const Value& v, const R& r) {
  switch (v.kind) {
    case Kind::Int: reg.WriteInteger(v.name, r.*v.i); break;
    case Kind::Byte: reg.WriteInteger(v.name, r.*v.b); break;
    // The password is written as empty whatever the record holds, so a save cannot put it back
    // into the store.
    case Kind::Text: reg.WriteString(v.name, v.t == &R::ProxyPassword ? UnicodeString() : r.*v.t); break;
    case Kind::Ansi: reg.WriteString(v.name, platform::AnsiToUnicode(r.*v.a)); break;
    case Kind::HostList: reg.WriteString(v.name, r.EnumManualHostNames.Text()); break;
    case Kind::Binary: reg.WriteBinary(v.name, RawBytes((r.*v.a).begin(), (r.*v.a).end())); break;
  }
}

// Opens its own handle and creates the sub-key if needed, so it works for a group that was not
// there when loading began.
void SaveGroup(const UnicodeString& key, const Group& g, const R& r) {
  platform::Registry reg;
  if (!reg.OpenKey(key + u"\\" + g.name, true))
    throw platform::RegistryStoreError(u"Cannot create the settings key " + UnicodeString(g.name),
                                       platform::RegistryStorePath());
  for (const Value& v : g.values) WriteValue(reg, v, r);
}

// Reads one group; a missing or mistyped value puts the group back to its defaults, written at once.
void LoadGroup(const UnicodeString& key, const Group& g, R& r, const TSettingsDefaults& d,
               std::vector<TSettingsGroupReset>& resets) {
  platform::Registry reg;
  // Misc is the group whose reading can also write, as a password found there is blanked in place;
  // it is opened with creation allowed, the others only if they exist.
  const bool open = reg.OpenKey(key + u"\\" + g.name, UnicodeString(g.name) == u"Misc");
  const Value* failed = nullptr;
  UnicodeString why;
  for (const Value& v : g.values) {
    try {
      ReadValue(reg, open, v, r, d);
    } catch (const platform::RegistryValueError& e) {
      failed = &v;
      why = e.Message;
      // The first failure ends the group, so the report names the first bad row in table order.
      break;
    }
  }
  if (!failed) return;
  // Recorded before the write back, so the caller's list has the reset even if SaveGroup then
  // throws.
  resets.push_back({g.name, failed->name, why});
  ApplyGroupDefaults(g, r, d);
  SaveGroup(key, g, r);
}

}  // namespace

const std::vector<UnicodeString>& SettingsGroups() {
  // Taken from the table once, so the names cannot drift from the order used for loading and
  // saving.
  static const std::vector<UnicodeString> names = [] {
    std::vector<UnicodeString> n;
    for (const Group& g : Groups()) n.push_back(g.name);
    return n;
  }();
  return names;
}

void ApplySettingsDefaults(TRegistrySettings& r, bool fullReset, const TSettingsDefaults& d) {
  // Without a full reset, Version and the rows of the Full layer keep what they held. A caller
  // starting from an empty record therefore needs fullReset, or a later save stores an empty
  // version.
  if (fullReset) {
    r.Version = kSettingsVersion;
    for (const Group& g : Groups())
      for (const Value& v : g.values)
        if (v.layer == Layer::Full) ApplyDefault(v, r, d);
  }
  r.DefaultsApplied = true;
  for (const Group& g : Groups())
    for (const Value& v : g.values)
      if (v.layer == Layer::Always) ApplyDefault(v, r, d);
}

// Works on the global record, not on one passed in, and leaves the store alone until the next
// save.
void ResetTips(bool force) {
  R& r = RegistrySettings;
  // Index 6 is Tips, counted from 0 in Groups(). The loop uses the integer pointer without looking
  // at the kind, so every row of that group must be an integer. For example, TipMoveCell at 3 goes
  // back to 15, but at -1 it stays -1 unless forced.
  for (const Value& v : Groups()[6].values)
    if (force || r.*v.i != -1) r.*v.i = v.defInt;
}

// Fills the record only when the key exists and carries the current version; otherwise the record
// is left untouched and the caller decides on defaults. Resets are appended to the list, which is
// not cleared first.
TStoredSettings LoadSettings(const UnicodeString& key, TRegistrySettings& r, const TSettingsDefaults& d,
                             std::vector<TSettingsGroupReset>& resets) {
  platform::Registry reg;
  if (!reg.KeyExists(key)) return TStoredSettings::Missing;
  reg.OpenKey(key, false);
  UnicodeString version;
  try {
    version = reg.ReadString(u"Version");
  } catch (const platform::RegistryValueError&) {
    version.clear();  // stored with another type: as another version
  }
  // An exact text comparison, made before any group is read, so values of another version do not
  // reach the record or get repaired one by one.
  if (version != kSettingsVersion) return TStoredSettings::OtherVersion;
  r.Version = version;
  // A group that was reset does not stop the ones after it.
  for (const Group& g : Groups()) LoadGroup(key, g, r, d, resets);
  return TStoredSettings::Loaded;
}

void SaveSettings(const UnicodeString& key, const TRegistrySettings& r) {
  platform::Registry reg;
  if (!reg.OpenKey(key, true))
    throw platform::RegistryStoreError(u"Cannot create the settings key", platform::RegistryStorePath());
  // Written from the record, not from kSettingsVersion, so the record must already hold the
  // current version; with another text the next load answers OtherVersion.
  reg.WriteString(u"Version", r.Version);
  for (const Group& g : Groups()) SaveGroup(key, g, r);
}

// Uses the same secret name as MoveStoredPassword and SetProxyPassword. All three must keep it, or
// a moved password would no longer be found.
UnicodeString GetProxyPassword() { return platform::LookupSecret(u"ProxyPassword"); }

void SetProxyPassword(const UnicodeString& password) { platform::StoreSecret(u"ProxyPassword", password); }
