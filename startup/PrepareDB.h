// The start-up step that brings up the cache database.
#pragma once
#include <cstdint>

#include "cachedb/DBLiteDesc.h"

// The one cache database of the program; null before PrepareDBStep1 and after the main window
// has destroyed it. A plain pointer: it is set on the main thread before any worker thread that
// reads it is started, and cleared only after every such thread has ended (the main window
// stops its searches before it destroys the database).
extern TDBLiteDesc* DBLiteDesc;

// Makes the working folder's "DB" and "DB_BCK" folders, creates the cache database for "DB"
// and starts it (in uninstall mode nothing is opened). Logs "Begin Step " / "End Step " with
// the next step number. Throws ExceptionEx "DbLite Failed! Cannot create Directory" when a
// folder cannot be made. The checksum settings come from the settings record ("HashAlgo" and the
// "CRC3" group). A day limit above 0 removes the cache rows older than that many days once the
// tables are open. When the database cannot start, shows the cache problem message and throws
// ExceptionEx "<product> will stop.".
void PrepareDBStep1(int32_t& stepCounter, bool uninstall, int32_t dayLimit = 0);

// The checksum settings of the settings record.
sChecksumSettings ChecksumSettingsFromRecord();
