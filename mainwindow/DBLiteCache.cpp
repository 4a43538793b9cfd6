/*
 * Guards the cache database by its ready state and empties it together with the folders that go
 * with it. The menu request checks readiness, then asks the user, and only then clears. The
 * clearing step checks neither, so a direct caller must have done both.
 */
#include "mainwindow/DBLiteCache.h"

#include "foundation/Lang.h"
#include "foundation/LibGenFiles.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "startup/InitExe.h"
#include "foundation/MsgDlg.h"
#include "startup/PrepareDB.h"
#include "ui/Types.h"

namespace {

const char16_t kSrc[] = u"Main";

UnicodeString WithProduct(int32_t textId) {
  return StringReplaceAll(LangText(textId), u"%0%", u"Zelkora");
}

}  // namespace

bool VerifyDbLiteReady(bool silent) {
  // A missing descriptor counts as state 2. State 0 is ready, 1 is logged as a warning with text
  // 10146, and other values as an error with text 10137.
  const int32_t state = DBLiteDesc ? DBLiteDesc->GetReadyState() : 2;
  if (state == 0) return true;
  const int32_t text = state == 1 ? 10146 : 10137;
  LogIfPresent(kSrc, __LINE__, u"VerifyDbLiteReady", u"DB lite", state == 1 ? LOG_WARNING : LOG_ERROR,
               LangText(text));
  if (!silent) ShowMsgDlg(WithProduct(text), MSG_WARNING, 0);
  return false;
}

void ClearCacheDbLite() {
  if (DBLiteDesc) DBLiteDesc->ClearOTHERS();
  DeleteDirTree(GetCacheDir(), false);
  CreateAllCacheDirectories();
  // The temporary folder may hold the single-instance lock: it stays where it is.
  const UnicodeString temp = GetTempDir();
  DeleteDirContentKeeping(temp, true, true, u"instance.lock");
  ForceDirs(temp);
  LogIfPresent(kSrc, __LINE__, u"ClearCacheDbLite", u"LiteDB cache erased", LOG_INFO);
}

bool ClearCacheDbLiteRequest() {
  if (!VerifyDbLiteReady(false)) return false;
  if (ShowMsgDlg(LangText(12216), MSG_QUESTION, 4) != ui::mrYes) return false;
  ClearCacheDbLite();
  return true;
}
