// The platform's file-open dialog as a modal form: files (one or several) or a folder.
// Main thread only. Tests answer it from TApplication::OnModalShown: SetFiles, then a modal result.
#pragma once
#include <functional>
#include <vector>
#include "ui/Forms.h"

class QFileDialog;

namespace ui {

class TOpenDialog : public TForm {
 public:
  explicit TOpenDialog(TComponent* owner);
  ~TOpenDialog() override;
  const char* ClassName() const override { return "TOpenDialog"; }

  // Several files may be chosen.
  bool MultiSelect() const { return multiSelect_; }
  void SetMultiSelect(bool v) { multiSelect_ = v; }
  // A folder is chosen in place of files.
  bool PickFolders() const { return pickFolders_; }
  void SetPickFolders(bool v) { pickFolders_ = v; }
  // The folder shown first; empty: the dialog's own choice.
  const UnicodeString& DefaultFolder() const { return defaultFolder_; }
  void SetDefaultFolder(const UnicodeString& v) { defaultFolder_ = v; }
  // The name typed at first ("*.*" shows every file); after Execute, the first chosen path.
  const UnicodeString& FileName() const { return fileName_; }
  void SetFileName(const UnicodeString& v) { fileName_ = v; }
  // The chosen paths, in the dialog's order.
  const std::vector<UnicodeString>& Files() const { return files_; }
  void SetFiles(std::vector<UnicodeString> files);

  // Shows the dialog modally; true when the user confirmed a choice.
  bool Execute();

 protected:
  void Resized() override;

 private:
  ::QFileDialog* dialog_ = nullptr;
  bool multiSelect_ = false;
  bool pickFolders_ = false;
  UnicodeString defaultFolder_;
  UnicodeString fileName_;
  std::vector<UnicodeString> files_;
};

// Lets the user pick folders (several at once), owned by `owner`; false when cancelled.
bool SelectFolders(TForm* owner, std::vector<UnicodeString>& folders);
// Tests answer SelectFolders here: it gets what the dialog would return.
extern std::function<bool(std::vector<UnicodeString>& folders)> FolderDialogHook;

}  // namespace ui

namespace ui {

// The platform's save-file dialog as a modal form. It asks before replacing an existing file.
// Tests answer it from TApplication::OnModalShown: SetFileName, then a modal result.
class TSaveDialog : public TForm {
 public:
  explicit TSaveDialog(TComponent* owner);
  ~TSaveDialog() override;
  const char* ClassName() const override { return "TSaveDialog"; }

  // Added to a typed name without an extension ("csv", no dot).
  const UnicodeString& DefaultExt() const { return defaultExt_; }
  void SetDefaultExt(const UnicodeString& v) { defaultExt_ = v; }
  // "Name|patterns|Name|patterns…", the patterns separated by ";".
  const UnicodeString& Filter() const { return filter_; }
  void SetFilter(const UnicodeString& v) { filter_ = v; }
  // The name shown first; after Execute, the chosen path.
  const UnicodeString& FileName() const { return fileName_; }
  void SetFileName(const UnicodeString& v) { fileName_ = v; }
  // The filter as the dialog lists it ("Name (p1 p2)" each).
  std::vector<UnicodeString> FilterList() const;

  // Shows the dialog modally; true when the user confirmed a name.
  bool Execute();

 protected:
  void Resized() override;

 private:
  ::QFileDialog* dialog_ = nullptr;
  UnicodeString defaultExt_, filter_, fileName_;
};

}  // namespace ui
