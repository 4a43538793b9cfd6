/*
 * Brings up the cache database as one numbered start-up step, from the folders through a copy of
 * the checksum settings to the started object in a global, and needs the settings record filled
 * first.
 */
#include "startup/PrepareDB.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Lang.h"
#include "foundation/MsgDlg.h"
#include "foundation/Logs.h"
#include "platform/appdirs.h"
#include "platform/fsutil.h"
#include "startup/InitExe.h"
#include "settings/RegistrySettings.h"

TDBLiteDesc* DBLiteDesc = nullptr;

// A changed HashAlgo makes the next start empty the stored checksums, a changed Coverage1 only the
// partial ones.
sChecksumSettings ChecksumSettingsFromRecord() {
  const TRegistrySettings& r = RegistrySettings;
  sChecksumSettings s;
  s.HashAlgo = r.HashAlgo;
  s.FileSizeThreshold1 = r.FileSizeThreshold_1;
  s.Coverage1 = r.Coverage100_1;
  s.FileSizeThreshold2 = r.FileSizeThreshold_2;
  s.Coverage2 = r.Coverage100_2;
  s.ListExtFileX = r.ListExtFileX;
  s.ListExtImage = r.ListExtImage;
  s.ListExtVideo = r.ListExtVideo;
  s.ListExtAudio = r.ListExtAudio;
  return s;
}

void PrepareDBStep1(int32_t& stepCounter, bool uninstall, int32_t dayLimit) {
  static const char16_t kSrc[] = u"InitExe";
  static const char16_t kOp[] = u"PrepareDBStep1";
  stepCounter += 1;
  LogIfPresent(kSrc, __LINE__, kOp, u"Begin Step " + IntToStr(stepCounter), LOG_INIT);
  const UnicodeString work = platform::UserDataFolder();
  const UnicodeString db = work + u"/DB";
  const UnicodeString backup = work + u"/DB_BCK";
  for (const UnicodeString& folder : {db, backup})
    if (platform::ForceFolders(folder) != 0)
      throw ExceptionEx(kSrc, __LINE__, kOp, u"DbLite Failed! Cannot create Directory", LOG_ERROR,
                        folder, -1);
  // Set before Start runs, so it stays non-null when the throw below is reached and the object
  // still has to be deleted. A zero result means the opening is under way; GetReadyState tells
  // when it has ended.
  DBLiteDesc = new TDBLiteDesc(db);
  if (DBLiteDesc->Start(uninstall, ChecksumSettingsFromRecord(), dayLimit) != 0) {
    StartupMessage(LangTextP(10137, u"Zelkora"), MSG_ERROR);
    throw ExceptionEx(kSrc, __LINE__, kOp, LangTextP(10133, ProductDisplayName()), LOG_ERROR, {}, -1);
  }
  LogIfPresent(kSrc, __LINE__, kOp, u"End Step " + IntToStr(stepCounter), LOG_INIT);
}
