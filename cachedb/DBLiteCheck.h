// Table lifecycle: creating, opening at level 1 (mapped and checked) or level 2 (indexes built),
// the header and row-chain checks, emptying and closing; and the statistics text of a table.
#pragma once
#include <cstdint>
#include <vector>

#include "cachedb/DBLite.h"

// Creates the file of a closed table whose file is missing or empty, with empty headers, and
// closes it again. The table stays closed.
eObjectError CreateTable(TDBLiteTable& table);
// Opens at level 1 or 2, under the table's open/close mutex.
eObjectError OpenTable(TDBLiteTable& table, int32_t level);
// Header check of the mapped file, then CheckTableIntegrity.
eObjectError CheckTable(TDBLiteTable& table);
// Walks the row chain: ObjectOk or BadStructure. Clears row locks left by an earlier run.
eObjectError CheckTableIntegrity(TDBLiteTable& table);
// True when the table was closed already; false after closing it (the file is cut after its
// last row).
bool CloseTable(TDBLiteTable& table);
// Empties a table open at level 2 (0); 1 when the table is not at level 2.
int32_t ClearTable(TDBLiteTable& table);
// Appends the statistics lines of the table. The calling thread must have its own view.
void GetStatistics(TDBLiteTable& table, std::vector<UnicodeString>& lines);
