// Searches, pools and items for the scan tests, with or without a cache database.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "cachedb/DBLiteDesc.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "startup/PrepareDB.h"
#include "tests/common/test_env.h"

namespace scantest {

class TTestPool : public nsScan::TGroupPool {
 public:
  using TGroupPool::TGroupPool;
  void StartScan() override {}
  void AbortScan() override {}
  void PauseScan() override {}
  void ResumeScan() override {}
};

inline FILETIME Ft(uint64_t v) { return platform::UInt64ToFileTime(v); }

// One search with one pool of the kind and one device.
struct TWorld {
  std::unique_ptr<TScan> Search;
  std::unique_ptr<TTestPool> Pool;
  TGroopPoolDevice* Device = nullptr;

  TWorld(int8_t kind, const sCriteria& c = {}, const sScanParams& p = {}, bool network = false) {
    sCriteria copy = c;
    Search = std::make_unique<TScan>(p, copy);
    Pool = std::make_unique<TTestPool>(Search.get(), kind);
    Pool->MetadataExtensions = Search->Criteria.GetExtensionList(kind);
    Pool->EqualityKey = Search->Criteria.GetEqualityKey(kind);
    Device = Pool->AddDevice(u"0-/", 4, network);
  }

  // A found file; the item is owned by the device list.
  TScanItem* Add(const UnicodeString& folder, const UnicodeString& name, uint64_t size, uint64_t lastWrite = 1,
                 uint32_t attributes = 0x20, RowId rowHint = 0) {
    sFindData d;
    d.Attributes = attributes;
    d.CreationTime = Ft(lastWrite);
    d.LastAccessTime = Ft(lastWrite);
    d.LastWriteTime = Ft(lastWrite);
    d.SizeHigh = uint32_t(size >> 32);
    d.SizeLow = uint32_t(size);
    d.FileName = name;
    sFoundFile f;
    f.Folder = folder;
    f.FindData = &d;
    f.RowHint = rowHint;
    auto* item = new TScanItem(Device, f);
    Device->Items.push_back(item);
    return item;
  }
};

// A cache database of the test's own, installed as the program's.
class WithCacheDb : public ztest::HermeticTest {
 protected:
  void SetUp() override {
    HermeticTest::SetUp();
    BeforeDatabase();
    const auto folder = tmp() / "DB";
    std::filesystem::create_directories(folder);
    db_ = std::make_unique<TDBLiteDesc>(platform::FromUtf8(folder.string()));
    db_->Start(false);
    for (int i = 0; i < 4000 && db_->GetReadyState() == 1; ++i) platform::Sleep(5);
    ASSERT_EQ(db_->GetReadyState(), 0);
    DBLiteDesc = db_.get();
  }
  void TearDown() override {
    DBLiteDesc = nullptr;
    db_.reset();
    AfterDatabase();
    HermeticTest::TearDown();
  }
  // What the database's threads read (the log) is set before they start and cleared only
  // after the last of them ended.
  virtual void BeforeDatabase() {}
  virtual void AfterDatabase() {}
  TDBLiteDesc& Db() { return *db_; }

 private:
  std::unique_ptr<TDBLiteDesc> db_;
};

}  // namespace scantest
