// The program's settings record and its store under the settings key of the registry.
//
// Thirteen groups, each a sub-key of the settings key, loaded and saved in this order: DBLite,
// Extensions, Misc, CRC3, Viewer, Criteria, Tips, Scan\Video, Scan\CellHint, Scan, Enable,
// Stats, NetServ; the key itself holds "Version". A value missing or stored with another type
// puts its group back to defaults (written at once); another version puts all thirteen groups
// back. Other sub-keys of the settings key are never touched here.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/text.h"

// The settings version this program writes.
constexpr const char16_t* kSettingsVersion = u"12.005 (x64)";

// Host names kept sorted, compared without regard to ASCII case, without duplicates.
class THostNameList {
 public:
  int Count() const { return int(items_.size()); }
  const UnicodeString& operator[](int i) const { return items_.at(size_t(i)); }
  // The index of the name; an existing one keeps its place (and its case).
  int Add(const UnicodeString& name);
  int IndexOf(const UnicodeString& name) const;
  void Delete(int i);
  void Clear() { items_.clear(); }
  // Every entry followed by CR LF.
  UnicodeString Text() const;
  // Splits at line breaks; blank lines are dropped.
  void SetText(const UnicodeString& text);

 private:
  std::vector<UnicodeString> items_;
};

class TRegistrySettings {
 public:
  // Set by SetDefaultRegistryValues; the main form's own settings load consumes it.
  bool DefaultsApplied = false;

  UnicodeString Version;

  // DBLite
  int32_t NextCheckDeleteCacheTooOld = 0;
  int32_t DeleteCacheTooOldDays = 0;

  // Extensions (8-bit texts)
  AnsiString ImageDarkExt;
  AnsiString VideoDarkExt;
  AnsiString AudioDarkExt;
  AnsiString TextDarkExt;
  AnsiString DocDarkExt;

  // Misc
  int32_t NumMaxThreadsX32 = 0;
  int32_t NumMaxThreadsX64 = 0;
  AnsiString ETDMM;
  // The web map of the information panel's GPS row: an https address with {lat} and {lon}.
  UnicodeString MapAddress;
  UnicodeString LangDll;
  UnicodeString Theme;
  UnicodeString SubFolderPrefix;
  UnicodeString SubFolderDelimiter;
  UnicodeString LastDestPath;
  int32_t LangSource_F = 0;
  int32_t WPDRetryDurationOnBusy = 0;
  int32_t LastCheckUpdate = 0;
  UnicodeString LastCheckUpdateVersion;
  int32_t ImageSizeMin = 0;
  int32_t ImageFileSizeMax = 0;
  int32_t ImageResolutionMax = 0;
  int32_t FileSizeSlowMin = 0;
  int32_t FileSizeSlowMax = 0;
  int32_t AppliTop = 0;
  int32_t AppliLeft = 0;
  int32_t AppliWidth = 0;
  int32_t AppliHeight = 0;
  int32_t ProxyON = 0;
  UnicodeString ProxyHost;
  int32_t ProxyPort = 0;
  UnicodeString ProxyUsername;
  // Always "": the password itself is kept by GetProxyPassword / SetProxyPassword.
  UnicodeString ProxyPassword;
  UnicodeString ServerAddress1;
  UnicodeString ServerAddress2;
  // The keys of the server messages that carry one.
  UnicodeString MsgKeyNotice;
  UnicodeString MsgKeyCrash;
  // The service numbers of the expert page (decimal, compared as 64-bit numbers): the one that
  // shows the debug page and the two that write the service memo.
  UnicodeString ServiceNumberDebug;
  UnicodeString ServiceNumberInfo;
  UnicodeString ServiceNumberBanner;
  UnicodeString SiteAddress;
  // Where the release notes are read; "" shows the notice without that link.
  UnicodeString ReleaseNoteAddress;
  // The key every scrambled theme picture is XORed with (REG_BINARY); a missing or empty value
  // reads as the built-in default.
  AnsiString ThemeKey;

  // CRC3
  int32_t FileSizeThreshold_1 = 0;
  int32_t Coverage100_1 = 0;
  int32_t FileSizeThreshold_2 = 0;
  int32_t Coverage100_2 = 0;
  UnicodeString ListExtFileX;
  UnicodeString ListExtImage;
  UnicodeString ListExtVideo;
  UnicodeString ListExtAudio;

  // Viewer
  int32_t CacheNumFilesMax = 0;
  int32_t CacheBytesMax = 0;
  int32_t Resize = 0;

  // Criteria
  int32_t SameRate100 = 0;
  int32_t SameBitrate100 = 0;
  int32_t SameDuration100 = 0;
  int32_t SameDimension100 = 0;

  // Tips
  int32_t TipOnStarting1 = 0;
  int32_t TipOn1stDoublon = 0;
  int32_t TipMinMaxPanels = 0;
  int32_t TipClicTabSearch = 0;
  int32_t TipMoveCell = 0;

  // Scan\Video
  int32_t S0ND = 0;
  int32_t S1ND = 0;
  int32_t S0NE = 0;
  int32_t S1NE = 0;
  int32_t S0NME = 0;
  int32_t S1NME = 0;
  int32_t SPKF = 0;
  int32_t SPRS = 0;

  // Scan\CellHint
  int32_t TimerOn = 0;
  int32_t TimerOff = 0;
  int32_t VideoStripeNum = 0;
  int32_t VideoStripeHeight = 0;
  int32_t VideoStripeHamDist = 0;
  int32_t VideoStripeHorizStretch = 0;

  // Scan
  int32_t ModeNFDV = 0;
  int32_t ModeVFDV = 0;
  int32_t ModeDFV = 0;
  int32_t IPCMD = 0;
  int32_t IPCS = 0;

  // Enable
  int32_t SkipHiddenDir = 0;
  int32_t DbgCode = 0;
  int32_t HashAlgo = 0;
  int32_t Crc2Recopy = 0;
  int32_t ET_Jpeg = 0;
  int32_t ET_Raw = 0;
  int32_t ET_Tiff = 0;
  int32_t JpegAlt = 0;
  int32_t MetadataAlgo = 0;
  int32_t NetEnumAlgo = 0;
  int32_t SDGRefresh = 0;
  int32_t EAPIHH = 0;
  int32_t AvcInstallDir = 0;
  int32_t VideoTutoForce = 0;
  int32_t NoIdentifySubGroupsIfMNSC = 0;
  int32_t ThumbCachePhoto = 0;
  int32_t ThumbCacheVideo = 0;
  int32_t ThumbCacheAudio = 0;
  int32_t ThumbMethodImage = 0;
  int32_t ThumbMethodVideo = 0;
  int32_t ThumbMethodAudio = 0;
  int32_t AS2S = 0;
  int32_t SC2S = 0;
  int32_t S2S = 0;
  int32_t Debug = 0;
  int32_t EF = 0;
  uint8_t STP = 0;

  // Stats
  int32_t SNDFUS = 0;
  int32_t NumStarts = 0;
  int32_t NumAppliCr = 0;
  int32_t NumThreadCr = 0;

  // NetServ
  int32_t Port = 0;
  int32_t NumThMin = 0;
  int32_t NumThMax = 0;
  int32_t TimeoutMin = 0;
  int32_t TimeoutMax = 0;
  int32_t CMin = 0;
  int32_t CMax = 0;
  int32_t ScanOnStart = 0;
  int32_t EnumNet = 0;
  int32_t EnumIpScan = 0;
  int32_t EnumNetWaitFor = 0;
  int32_t EnumIpScanWaitFor = 0;
  THostNameList EnumManualHostNames;
  int32_t PeriodDiscov = 0;
};

// The one settings record.
extern TRegistrySettings RegistrySettings;

// The thirteen group names in load and save order.
const std::vector<UnicodeString>& SettingsGroups();

// What the defaults take from the layers above: the user's language file and the built-in theme
// picture key.
struct TSettingsDefaults {
  UnicodeString (*LangDll)() = nullptr;
  const AnsiString& (*ThemeKey)() = nullptr;
};

// The ordinary defaults, and before them the full layer when `fullReset`; sets DefaultsApplied.
void ApplySettingsDefaults(TRegistrySettings& r, bool fullReset, const TSettingsDefaults& defaults);
// The five tip counters back to their defaults; one at -1 keeps it unless `force`.
void ResetTips(bool force);

// A group put back to its defaults (and written back) because one of its values was missing or
// of another type.
struct TSettingsGroupReset {
  UnicodeString Group;
  UnicodeString Value;
  UnicodeString Why;
};

enum class TStoredSettings {
  Loaded,        // every group read (some may have been reset)
  Missing,       // no settings key: nothing read
  OtherVersion,  // another settings version: nothing read
};

// Reads the record from the settings key `key` (a path from the store's root). Store errors
// reach the caller, with the record half-read.
TStoredSettings LoadSettings(const UnicodeString& key, TRegistrySettings& r, const TSettingsDefaults& defaults,
                             std::vector<TSettingsGroupReset>& resets);
// Writes every field under `key`. Store errors reach the caller.
void SaveSettings(const UnicodeString& key, const TRegistrySettings& r);

// The proxy password, kept by the desktop's Secret Service (or for this session only).
UnicodeString GetProxyPassword();
void SetProxyPassword(const UnicodeString& password);
