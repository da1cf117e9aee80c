// The system open-file dialog.
//
// Execute runs the backend's dialog modally (the Qt backend: a non-native QFileDialog; the
// headless backend: a fake dialog the test drives). While it runs, the backend reports what
// the user does through the Notify* entry points, which keep the dialog's state and raise the
// events. A caller that wants controls of its own in the dialog puts them on CustomArea();
// the backend places that area beside the file list.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/classes.h"
#include "toolkit/controls.h"

namespace zelvaro {

enum TOpenOption : int32_t {
  ofReadOnly, ofOverwritePrompt, ofHideReadOnly, ofNoChangeDir, ofShowHelp, ofNoValidate,
  ofAllowMultiSelect, ofExtensionDifferent, ofPathMustExist, ofFileMustExist, ofCreatePrompt,
  ofShareAware, ofNoReadOnlyReturn, ofNoTestFileCreate, ofNoNetworkButton, ofNoLongNames,
  ofOldStyleDialog, ofNoDereferenceLinks, ofEnableIncludeNotify, ofEnableSizing, ofDontAddToRecent,
  ofForceShowHidden
};
using TOpenOptions = TZVSet<TOpenOption>;

// The area of a dialog where the caller places its own controls: a top-level container that
// the backend embeds in the dialog while it runs.
class TZVDialogArea : public TWinControl {
 public:
  explicit TZVDialogArea(TComponent* owner);
  bool IsTopLevel() const override { return true; }
  bool TopLevelShowing() const override { return active_; }
  // True while the dialog that shows the area runs.
  bool Active() const { return active_; }
  void SetActive(bool v);

 protected:
  void Paint() override;

 private:
  bool active_ = false;
};

// One entry of a filter text.
struct TZVFilterEntry {
  std::string Description;
  std::vector<std::string> Patterns;  // "*.jpg", "*.*", ...
};
// Splits "desc|patterns|desc|patterns..." (patterns separated by ';'); a trailing description
// without patterns gets none.
std::vector<TZVFilterEntry> ParseFilter(const std::string& filter);

class TOpenDialog : public TComponent {
 public:
  explicit TOpenDialog(TComponent* owner);
  ~TOpenDialog() override;

  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& v) { fileName_ = v; }
  // Every selected name (one unless ofAllowMultiSelect).
  const std::vector<std::string>& Files() const { return files_; }
  const std::string& Filter() const { return filter_; }
  virtual void SetFilter(const std::string& v) { filter_ = v; }
  // 1-based index of the selected filter entry.
  Integer FilterIndex() const { return filterIndex_; }
  void SetFilterIndex(Integer v) { filterIndex_ = v; }
  const std::string& DefaultExt() const { return defaultExt_; }
  void SetDefaultExt(const std::string& v) { defaultExt_ = v; }
  const std::string& InitialDir() const { return initialDir_; }
  void SetInitialDir(const std::string& v) { initialDir_ = v; }
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& v) { title_ = v; }
  TOpenOptions Options() const { return options_; }
  void SetOptions(TOpenOptions v) { options_ = v; }
  // A save dialog: the user may name a file that does not exist (ofOverwritePrompt asks before
  // an existing one is chosen).
  bool SaveMode() const { return saveMode_; }
  void SetSaveMode(bool v) { saveMode_ = v; }

  // The caller's area inside the dialog (created on first use). Its size is the size it gets.
  TZVDialogArea* CustomArea();
  bool HasCustomArea() const { return area_ != nullptr; }

  // Runs the dialog modally; true when the user confirmed. On OK FileName and Files hold the
  // choice; on cancel they are unchanged.
  virtual bool Execute();
  bool Executing() const { return executing_; }

  // While the dialog runs: the file the user has selected (first of several), its folder, and
  // every selected name.
  const std::string& CurrentFileName() const { return currentFile_; }
  const std::string& CurrentFolder() const { return currentFolder_; }
  const std::vector<std::string>& CurrentFiles() const { return currentFiles_; }

  TNotifyEvent OnShow;
  TNotifyEvent OnClose;
  TNotifyEvent OnSelectionChange;
  TNotifyEvent OnFolderChange;
  TNotifyEvent OnTypeChange;
  TCloseQueryEvent OnCanClose;

  // --- backend entry points (each wrapped: an exception is reported, the dialog goes on) ---
  // The dialog is built and about to show (initialisation done).
  void NotifyShow();
  void NotifySelectionChange(const std::vector<std::string>& selected);
  void NotifyFolderChange(const std::string& folder);
  // `index` is 1-based.
  void NotifyTypeChange(Integer index);
  // The user pressed OK with `selected`: applies DefaultExt, checks ofFileMustExist, asks
  // OnCanClose. True when the dialog may close with OK (FileName and Files are then set).
  bool NotifyFileOK(const std::vector<std::string>& selected);
  // The dialog is about to close (OK or cancel), while its modal loop still runs: windows the
  // caller opened above it can be closed now.
  void NotifyClosing();
  // The dialog closed (after OK or cancel).
  void NotifyClose();
  // The default extension to append to names typed without one.
  std::string EffectiveDefaultExt() const;

 protected:
  virtual void DoShow();
  virtual void DoClosing() {}
  virtual void DoClose();
  virtual void DoSelectionChange();
  virtual void DoFolderChange();
  virtual void DoTypeChange();
  virtual bool DoCanClose();

 private:
  std::string fileName_;
  std::vector<std::string> files_;
  std::string filter_;
  Integer filterIndex_ = 1;
  std::string defaultExt_;
  std::string initialDir_;
  std::string title_;
  TOpenOptions options_{ofHideReadOnly, ofEnableSizing};
  bool saveMode_ = false;
  TZVDialogArea* area_ = nullptr;
  bool executing_ = false;
  std::string currentFile_;
  std::string currentFolder_;
  std::vector<std::string> currentFiles_;
  std::vector<std::string> pendingFiles_;
};

}  // namespace zelvaro
