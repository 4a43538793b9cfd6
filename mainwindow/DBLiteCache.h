// The main window's use of the cache database: readiness before a search, and emptying it.
#pragma once

// True when the cache database is ready. Otherwise logs why and, unless silent, shows the
// message that the cache is still starting or that it has a problem.
bool VerifyDbLiteReady(bool silent);
// Empties the five cache tables, the cache folder (its folders made again) and the temporary
// folder (its lock file kept), and logs "LiteDB cache erased". Only after VerifyDbLiteReady
// answered true and the user confirmed; no search may run.
void ClearCacheDbLite();
// The menu command: readiness (not silent), the confirmation, then ClearCacheDbLite. True when
// the cache was emptied.
bool ClearCacheDbLiteRequest();
