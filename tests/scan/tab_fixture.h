// A search tab built on a test form from the templates, with one plain pool per kind.
#pragma once
#include "foundation/Lang.h"
#include "foundation/ThemesDraw.h"
#include "mainwindow/ScanRefs.h"
#include "scan/GroupPool.h"
#include "scan/ScanTabUi.h"
#include "tests/scan/list_fixture.h"
#include "tests/scan/scan_fixture.h"

namespace scantest {

class TabTest : public ListTest {
 protected:
  void SetUp() override {
    ListTest::SetUp();
    // The program's own English texts.
    lang_ = std::make_unique<TLang>(platform::FromUtf8(tmp().string()), u"<Zelkora>");
    EXPECT_TRUE(lang_->SetSource(LANG_SRC_EXE));
    Lang.store(lang_.get());
    refs_ = CreateScanRefs(results_);
    list_->Templates = refs_;
  }
  void TearDown() override {
    ScreenScaleFactor = 1.0f;
    ListTest::TearDown();
    Lang.store(nullptr);
    lang_.reset();
  }
  template <class T>
  T* Ref(const char16_t* name) {
    return dynamic_cast<T*>(refs_->FindComponent(name));
  }
  // A built search with the criteria and one plain pool per kind holding `files` items, `done` of
  // them done.
  TScan* Built(const sCriteria& c, int32_t files = 0, int32_t done = 0) {
    std::vector<std::pair<UnicodeString, uint64_t>> named;
    for (int32_t k = 0; k < files; ++k) named.emplace_back(u"f" + IntToStr(k), 10);
    return BuiltWith(c, sScanParams{}, {}, named, done);
  }
  // The same with parameters, sources and the files' names and sizes (all in the pool of kind 0
  // in mode 0, else of kind 1).
  TScan* BuiltWith(const sCriteria& c, sScanParams p, const std::vector<UnicodeString>& sources,
                   const std::vector<std::pair<UnicodeString, uint64_t>>& files, int32_t done = 0) {
    TPoolFactory plain = [](TScan* s, int8_t kind, bool) -> std::unique_ptr<nsScan::TGroupPool> {
      return std::make_unique<TTestPool>(s, kind);
    };
    list_->PoolFactory = plain;
    if (p.SearchId == 0) p.SearchId = 5;
    TScan* s = list_->NewScan(nullptr, p, c, sources, false);
    list_->PoolFactory = nullptr;
    recorders_.push_back(std::make_unique<TTabRecorder>());
    s->Results = recorders_.back().get();
    const int8_t kind = c.Mode == 0 ? 0 : 1;
    TGroopPoolDevice* d = s->Pools[size_t(kind)]->AddDevice(u"0-/", 1, false);
    for (const auto& [name, size] : files) ztest::AddHarnessFile(*d, {u"/d", name, size, kind, 0});
    d->Done = done;
    s->CreateTab();
    list_->RemovePreparation(nullptr);
    return s;
  }
  ui::TPanel* refs_ = nullptr;
  std::unique_ptr<TLang> lang_;
};

inline sCriteria Mode(int32_t mode, bool images = true, bool videos = true, bool audio = true, bool folders = false) {
  sCriteria c{};
  c.Mode = mode;
  c.bCompareContent = mode == 0;
  c.bFolderSearchAvailable = folders;
  c.Images = images;
  c.Videos = videos;
  c.Audios = audio;
  return c;
}

}  // namespace scantest
