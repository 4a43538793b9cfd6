/*
 * Runs a worker's RunWork between registering and unregistering its thread with the cache, and
 * turns a throw into a logged crash. OnCrash gives up the file held, HandOverRest passes on what
 * was finished, and BeforeLeaving then starts a replacement if the pool is still running or
 * paused.
 */
#include "pools/PoolWorker.h"

#include <algorithm>
#include <exception>

#include "cachedb/DBLiteDesc.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/thread.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "startup/CrashFiles.h"
#include "startup/PrepareDB.h"
#include "settings/RegistrySettings.h"

namespace nsScan {

TPoolWorker::TPoolWorker(TGroupPool* pool, int32_t index, std::atomic<int32_t>& replacements)
    : TPoolThread(pool), index_(index), replacements_(replacements) {
  // The setting is forced into 0 to 6 before the cast, so -1 becomes 0 and 9 becomes 6.
  SetPriority(platform::TThreadPriority(std::clamp<int32_t>(RegistrySettings.STP, 0, 6)));
}

void TPoolWorker::Execute() {
  if (DBLiteDesc) DBLiteDesc->RegisterThread(0);
  try {
    RunWork();
  } catch (const ExceptionEx& e) {
    OnCrash(e.Message);
  } catch (const std::exception& e) {
    OnCrash(platform::FromUtf8(e.what()));
  } catch (...) {
    OnCrash(u"Unknown exception");
  }
  HandOverRest();
  if (DBLiteDesc) DBLiteDesc->UnregisterThread(0);
}

void TPoolWorker::OnCrash(const UnicodeString& what) {
  crashed_ = true;
  TScanItem* item = current_;
  const UnicodeString path = item ? item->GetPathFilename() : UnicodeString();
  LogIfPresent(Source(), __LINE__, u"Execute", u"Thread crash!", LOG_ERROR, what + u"\t" + path);
  if (!item) return;
  if (CrashFilesDefense) CrashFilesDefense->AddCrashFile(path);
  Pool()->Search->NotifyCrashFile(path);
  ReleaseCrashed(*item);
  // The replacement leaves it out.
  item->Row.RowStatus = 3;
  current_ = nullptr;
}

void TPoolWorker::BeforeLeaving() {
  if (!crashed_ || !HoldsWork()) return;
  const int32_t s = Pool()->Status.load();
  const bool replace = s == ssRun || s == ssPausing || s == ssPause;
  if (replace) {
    TPoolWorker* r = NewReplacement();
    // Paused before it starts, so that a replacement does not begin on files while the pool is
    // paused.
    if (s != ssRun) r->Pause();
    r->Start();
    replacements_.fetch_add(1);
  }
  DropWork(replace);
}

}  // namespace nsScan
