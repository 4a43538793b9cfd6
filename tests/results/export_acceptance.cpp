// The child process the export acceptance script runs: a headless search of identical files
// over the folder ZK_EXPORT_SOURCE with the program's own pools, then every found item selected
// and written by the four writers into ZK_EXPORT_OUT (export.csv, .html, .xml, .json), or by
// the one writer ZK_EXPORT_ONLY names to that path. Exit code 0 when the search ended.
#include <cstdlib>
#include <memory>

#include "foundation/Lang.h"
#include "results/ScanGrid.h"
#include "scan/GroupItems.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "tests/common/folder_search.h"
#include "tests/common/test_env.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace {

UnicodeString Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? platform::FromNativeName(v) : UnicodeString();
}

}  // namespace

ZTEST_CHILD(ExportAcceptance) {
  const UnicodeString source = Env("ZK_EXPORT_SOURCE"), out = Env("ZK_EXPORT_OUT"), only = Env("ZK_EXPORT_ONLY");
  if (source.empty() || out.empty()) return 2;
  TLang lang(out, u"<Zelkora>");
  if (!lang.SetSource(LANG_SRC_EXE)) return 3;
  Lang.store(&lang);
  auto form = std::make_unique<ui::TForm>(nullptr);
  form->SetBounds(0, 0, 800, 600);
  auto* panel = new ui::TPanel(form.get());
  panel->SetParent(form.get());
  std::unique_ptr<TScanDrawGrid> grid;
  bool exported = false;
  ztest::sFolderSearchOptions o;
  o.Driver = [&](TScan& search) {
    if (!search.IsScanOver()) return true;
    search.Unattended = true;  // no message box: the outcome is in the files
    grid = std::make_unique<TScanDrawGrid>(&search, panel->Handle());
    for (const auto& pool : search.Pools) {
      if (!pool) continue;
      std::vector<TGroupItems*> groups;
      for (int32_t i = 0; i < pool->Groups.Count(); ++i) groups.push_back(pool->Groups[i]);
      if (groups.empty()) continue;
      sGroupUpdates u(pool->Kind);
      u.NewGroups = std::make_unique<std::vector<TGroupItems*>>(groups);
      grid->ApplyGroupUpdate(u);
    }
    grid->SelectAll();
    if (only.empty()) {
      grid->ExportCSV(out + u"/export.csv");
      grid->ExportHTML(out + u"/export.html");
      grid->ExportXML(out + u"/export.xml");
      grid->ExportJSON(out + u"/export.json");
    } else {
      const UnicodeString ext = only.substr(only.rfind(u'.') + 1);
      if (ext == u"csv") grid->ExportCSV(only);
      if (ext == u"html") grid->ExportHTML(only);
      if (ext == u"xml") grid->ExportXML(only);
      if (ext == u"json") grid->ExportJSON(only);
    }
    grid.reset();
    exported = true;
    return false;
  };
  const auto r = ztest::RunFolderSearch(ztest::IdenticalFilesCriteria(), sScanParams{}, {source}, o);
  Lang.store(nullptr);
  if (r.TimedOut) return 4;
  return exported ? 0 : 5;
}
