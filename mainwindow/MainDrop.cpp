// Files and folders dropped from the desktop on the tree of places.
#include <algorithm>

#include "foundation/Logs.h"
#include "mainwindow/Main.h"
#include "places/DiskView.h"
#include "places/NetworkServers.h"
#include "places/TreeEx.h"
#include "platform/fsutil.h"
#include "settings/RegistrySettings.h"

namespace {

const UnicodeString kFile = u"MainDrop.cpp";

// The control's place in the client area of its form.
ui::TPoint FormOrigin(const ui::TControl* c, const ui::TForm* form) {
  ui::TPoint p{0, 0};
  for (; c && c != form; c = c->Parent()) {
    p.X += c->Left();
    p.Y += c->Top();
  }
  return p;
}

// "//server/share/..." gives "server"; anything else "".
UnicodeString ServerOfPath(const UnicodeString& path) {
  if (path.size() < 3 || path[0] != u'/' || path[1] != u'/' || path[2] == u'/') return {};
  const size_t end = path.find(u'/', 2);
  return path.substr(2, end == UnicodeString::npos ? UnicodeString::npos : end - 2);
}

}  // namespace

void TfMain::FormDropFiles(ui::TPoint point, const std::vector<UnicodeString>& paths,
                         const std::vector<UnicodeString>& skipped) {
  for (const UnicodeString& s : skipped)
    LogIfPresent(kFile, __LINE__, u"OnDropFiles", u"Dropped item skipped", LOG_WARNING, s);
  if (!DiskView || !TreeEx) return;
  // Only drops on the tree of places count.
  const ui::TPoint box = FormOrigin(sbDirs, this);
  if (point.X < box.X || point.Y < box.Y || point.X >= box.X + sbDirs->Width() || point.Y >= box.Y + sbDirs->Height())
    return;
  const ui::TPoint paint = FormOrigin(pbDirs, this);
  TTreeExNode* node = TreeEx->NodeAt(ui::TPoint{point.X - paint.X, point.Y - paint.Y});
  // Dropped on a file list: the files join that list.
  if (node && (node == DiskView->SearchFilesNode() || node == DiskView->CompareFilesNode())) {
    DiskView->DropFiles(node, paths);
    TreeEx->Redraw(true);
    return;
  }
  // Folders are checked; a server folder the tree does not show yet brings its server.
  // A server path is not looked at: nothing is contacted while dropping.
  for (const UnicodeString& p : paths) {
    const UnicodeString server = ServerOfPath(p);
    if (server.empty()) {
      if (!platform::PathIsFolder(p)) continue;  // files are ignored here
      if (!TreeEx->CheckPath(p))
        LogIfPresent(kFile, __LINE__, u"OnDropFiles", u"Dropped folder not in the tree", LOG_WARNING, p);
      continue;
    }
    if (TreeEx->CheckPath(p)) continue;
    if (!NetServNS::IsValidServerName(server)) {
      LogIfPresent(kFile, __LINE__, u"OnDropFiles", u"Dropped server name refused", LOG_WARNING,
                   NetServNS::EscapedName(server));
      continue;
    }
    RegistrySettings.EnumManualHostNames.Add(u"//" + server);
    DiskView->AddServerNode(UpperCase(server));
    TreeEx->CheckPath(p);
  }
  TreeEx->Redraw(true);
}

void TfMain::OnDpiChanged(const ui::TRect& suggested) {
  // Moved and sized only: neither raised nor activated.
  SetBounds(suggested.Left, suggested.Top, suggested.Width(), suggested.Height());
}
