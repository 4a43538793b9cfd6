/*
 * Embeds Qt's file dialog as a child widget in modal forms for opening and saving, with a
 * folder-picking helper on top. Execute passes the form's settings to the embedded dialog and runs
 * ShowModal; the dialog's signals store the chosen paths and set the modal result. The answer is
 * read from the form's fields, so code that fills them and sets the modal result gets the same
 * outcome as a user.
 */
#include "ui/Dialogs.h"

#include <QFileDialog>
#include <QStringList>

#include "ui/QtBridge.h"

namespace ui {

TOpenDialog::TOpenDialog(TComponent* owner) : TForm(owner) {
  SetBorderStyle(bsSizeable);
  SetBounds(0, 0, 720, 480);
  dialog_ = new QFileDialog(Widget());
  // Without this flag a QDialog stays a top-level window even when it has a parent. Changing the
  // flags hides the widget, so Execute has to show it.
  dialog_->setWindowFlags(Qt::Widget);
  dialog_->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog_->setGeometry(0, 0, Width(), Height());
  QObject::connect(dialog_, &QFileDialog::accepted, [this] {
    std::vector<UnicodeString> chosen;
    for (const QString& f : dialog_->selectedFiles()) chosen.push_back(UStr(f));
    SetFiles(std::move(chosen));
    SetModalResult(mrOk);
  });
  QObject::connect(dialog_, &QFileDialog::rejected, [this] { SetModalResult(mrCancel); });
}

TOpenDialog::~TOpenDialog() = default;

void TOpenDialog::SetFiles(std::vector<UnicodeString> files) {
  files_ = std::move(files);
  // An empty list leaves the earlier name in place, so FileName() alone does not prove that
  // something was chosen.
  if (!files_.empty()) fileName_ = files_.front();
}

void TOpenDialog::Resized() {
  TForm::Resized();
  // The constructor sets the form's bounds before it creates dialog_, hence the null check.
  if (dialog_) dialog_->setGeometry(0, 0, Width(), Height());
}

bool TOpenDialog::Execute() {
  // Drops the last run's paths, so that mrOk without a fresh selection counts as a cancel below.
  files_.clear();
  dialog_->setFileMode(pickFolders_   ? QFileDialog::Directory
                       : multiSelect_ ? QFileDialog::ExistingFiles
                                      : QFileDialog::ExistingFile);
  dialog_->setOption(QFileDialog::ShowDirsOnly, pickFolders_);
  if (!defaultFolder_.empty()) dialog_->setDirectory(QStr(defaultFolder_));
  if (!fileName_.empty() && fileName_ != u"*.*" && !pickFolders_) dialog_->selectFile(QStr(fileName_));
  dialog_->show();
  const bool ok = ShowModal() == mrOk && !files_.empty();
  if (!ok) files_.clear();
  return ok;
}

std::function<bool(std::vector<UnicodeString>& folders)> FolderDialogHook;

bool SelectFolders(TForm* owner, std::vector<UnicodeString>& folders) {
  folders.clear();
  if (FolderDialogHook) return FolderDialogHook(folders);
  TOpenDialog d(owner);
  d.SetPickFolders(true);
  d.SetMultiSelect(true);
  d.SetFileName(u"*.*");
  if (!d.Execute()) return false;
  folders = d.Files();
  return !folders.empty();
}

}  // namespace ui

namespace ui {

TSaveDialog::TSaveDialog(TComponent* owner) : TForm(owner) {
  SetBorderStyle(bsSizeable);
  SetBounds(0, 0, 720, 480);
  dialog_ = new QFileDialog(Widget());
  dialog_->setWindowFlags(Qt::Widget);
  dialog_->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog_->setAcceptMode(QFileDialog::AcceptSave);
  dialog_->setFileMode(QFileDialog::AnyFile);
  dialog_->setGeometry(0, 0, Width(), Height());
  QObject::connect(dialog_, &QFileDialog::accepted, [this] {
    const QStringList chosen = dialog_->selectedFiles();
    if (!chosen.isEmpty()) fileName_ = UStr(chosen.front());
    SetModalResult(mrOk);
  });
  QObject::connect(dialog_, &QFileDialog::rejected, [this] { SetModalResult(mrCancel); });
}

TSaveDialog::~TSaveDialog() = default;

void TSaveDialog::Resized() {
  TForm::Resized();
  if (dialog_) dialog_->setGeometry(0, 0, Width(), Height());
}

std::vector<UnicodeString> TSaveDialog::FilterList() const {
  std::vector<UnicodeString> parts, out;
  size_t start = 0;
  while (start <= filter_.size() && !filter_.empty()) {
    const size_t bar = filter_.find(u'|', start);
    parts.push_back(filter_.substr(start, bar == UnicodeString::npos ? UnicodeString::npos : bar - start));
    if (bar == UnicodeString::npos) break;
    start = bar + 1;
  }
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    UnicodeString patterns = parts[i + 1];
    for (char16_t& c : patterns)
      if (c == u';') c = u' ';
    out.push_back(parts[i] + u" (" + patterns + u")");
  }
  return out;
}

bool TSaveDialog::Execute() {
  QStringList filters;
  for (const UnicodeString& f : FilterList()) filters << QStr(f);
  if (!filters.isEmpty()) dialog_->setNameFilters(filters);
  dialog_->setDefaultSuffix(QStr(defaultExt_));
  if (!fileName_.empty()) dialog_->selectFile(QStr(fileName_));
  dialog_->show();
  // A name proposed before the call also satisfies this test, as fileName_ is not cleared first.
  const bool ok = ShowModal() == mrOk && !fileName_.empty();
  return ok;
}

}  // namespace ui
