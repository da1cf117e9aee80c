/*
 * Runs an open-file dialog whose window is supplied by the application's backend. Execute seeds
 * the current file, file list and folder from the dialog's properties, then passes the dialog to
 * the backend and returns its answer. Notify methods that carry new data store it before the
 * matching Do method runs the event handler, so the handler reads up-to-date state. Most handlers
 * run through the application's Guard; the can-close handler has its own catch, because the
 * accepted names must be rolled back when it fails.
 */
#include "toolkit/dialogs.h"

#include <filesystem>
#include <system_error>

#include "core/platform.h"
#include "toolkit/application.h"

namespace zelvaro {

namespace {

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Keeps empty pieces, so "a||b" gives "a", "" and "b", and an empty string gives one empty piece.
// ParseFilter needs this to keep descriptions and patterns paired.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

std::string FolderOf(const std::string& path) {
  if (path.empty()) return {};
  return std::filesystem::path(path).parent_path().string();
}

// A lone trailing dot, as in "notes.", does not count as an extension.
bool HasExtension(const std::string& path) {
  std::filesystem::path p(path);
  return p.has_extension() && p.extension().string() != ".";
}

}  // namespace

std::vector<TZVFilterEntry> ParseFilter(const std::string& filter) {
  std::vector<TZVFilterEntry> out;
  if (filter.empty()) return out;
  std::vector<std::string> parts = Split(filter, '|');
  // Parts alternate between description and patterns: "Text|*.txt; *.log|All|*" gives two entries,
  // the first with two patterns. An odd last part becomes a description without patterns.
  for (size_t i = 0; i < parts.size(); i += 2) {
    TZVFilterEntry e;
    e.Description = parts[i];
    if (i + 1 < parts.size()) {
      for (const std::string& p : Split(parts[i + 1], ';')) {
        std::string t = Trim(p);
        if (!t.empty()) e.Patterns.push_back(t);
      }
    }
    // A trailing '|' leaves an empty last part, which would otherwise become a blank entry.
    if (e.Description.empty() && e.Patterns.empty()) continue;
    out.push_back(std::move(e));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

TZVDialogArea::TZVDialogArea(TComponent* owner) : TWinControl(owner) {
  SetWindowKind(wkDialogArea);
  SetBoundsQuiet(0, 0, 200, 240);
}

void TZVDialogArea::SetActive(bool v) {
  if (v == active_) return;
  active_ = v;
  if (v) HandleNeeded();
  Changed({chVisible});
  Invalidate();
}

void TZVDialogArea::Paint() {
  Canvas().Brush().SetColor(Color());
  Canvas().FillRect(ClientRect());
}

// ---------------------------------------------------------------------------------------------

TOpenDialog::TOpenDialog(TComponent* owner) : TComponent(owner) {}

TOpenDialog::~TOpenDialog() { MarkDestroying(); }

TZVDialogArea* TOpenDialog::CustomArea() {
  // Created on first request with the dialog as owner; until then area_ is null, so Execute and
  // its cleanup test for it.
  if (area_ == nullptr) area_ = new TZVDialogArea(this);
  return area_;
}

bool TOpenDialog::Execute() {
  // Thrown before the cleanup object exists, so a nested call leaves the running dialog's flag and
  // area untouched.
  if (executing_) throw EInvalidOperation("The dialog is already running");
  executing_ = true;
  // The destructor resets the state on a normal return and also when the backend throws.
  struct TEnd {
    TOpenDialog* d;
    ~TEnd() {
      d->executing_ = false;
      if (d->area_ != nullptr) d->area_->SetActive(false);
    }
  } end{this};
  currentFile_ = fileName_;
  currentFiles_.clear();
  if (!fileName_.empty()) currentFiles_.push_back(fileName_);
  currentFolder_ = !initialDir_.empty() ? initialDir_ : FolderOf(fileName_);
  if (area_ != nullptr) area_->SetActive(true);
  return Application().Backend().ExecuteOpenDialog(*this);
}

std::string TOpenDialog::EffectiveDefaultExt() const {
  // Leading dots are stripped, so ".txt" and "txt" both give "txt"; NotifyFileOK adds the dot
  // itself.
  std::string e = defaultExt_;
  while (!e.empty() && e[0] == '.') e.erase(0, 1);
  return e;
}

void TOpenDialog::NotifyShow() { Application().Guard(this, [&] { DoShow(); }); }

void TOpenDialog::NotifySelectionChange(const std::vector<std::string>& selected) {
  currentFiles_ = selected;
  currentFile_ = selected.empty() ? std::string() : selected.front();
  if (!currentFile_.empty()) {
    std::string folder = FolderOf(currentFile_);
    // A bare file name has no folder part, so the last known folder is kept.
    if (!folder.empty()) currentFolder_ = folder;
  }
  Application().Guard(this, [&] { DoSelectionChange(); });
}

void TOpenDialog::NotifyFolderChange(const std::string& folder) {
  currentFolder_ = folder;
  Application().Guard(this, [&] { DoFolderChange(); });
}

void TOpenDialog::NotifyTypeChange(Integer index) {
  if (index == filterIndex_) return;
  filterIndex_ = index;
  Application().Guard(this, [&] { DoTypeChange(); });
}

bool TOpenDialog::NotifyFileOK(const std::vector<std::string>& selected) {
  std::vector<std::string> names;
  std::string ext = EffectiveDefaultExt();
  for (const std::string& s : selected) {
    if (s.empty()) continue;
    std::string n = s;
    // With default extension "txt", "notes" becomes "notes.txt", unless a regular file called
    // "notes" exists; "a.log" stays as it is.
    if (!ext.empty() && !HasExtension(n) && !IsRegularFile(n)) n += "." + ext;
    names.push_back(n);
    if (!options_.Contains(ofAllowMultiSelect)) break;
  }
  if (names.empty()) return false;
  if (options_.Contains(ofFileMustExist)) {
    for (const std::string& n : names)
      if (!IsRegularFile(n)) return false;
  }
  if (options_.Contains(ofPathMustExist)) {
    for (const std::string& n : names) {
      std::string folder = FolderOf(n);
      // The error_code overload reports failure without throwing, so a folder that can't be
      // queried counts as missing.
      std::error_code ec;
      if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) return false;
    }
  }
  // The handler sees the names it is asked about.
  std::string oldName = fileName_;
  std::vector<std::string> oldFiles = files_;
  fileName_ = names.front();
  files_ = names;
  bool can = false;
  try {
    can = DoCanClose();
  } catch (...) {
    Application().HandleException(this);
    can = false;
  }
  // A refusal or an exception puts back the names held before this attempt.
  if (!can) {
    fileName_ = oldName;
    files_ = oldFiles;
  }
  return can;
}

void TOpenDialog::NotifyClosing() { Application().Guard(this, [&] { DoClosing(); }); }

void TOpenDialog::NotifyClose() { Application().Guard(this, [&] { DoClose(); }); }

void TOpenDialog::DoShow() {
  if (OnShow) OnShow(this);
}
void TOpenDialog::DoClose() {
  if (OnClose) OnClose(this);
}
void TOpenDialog::DoSelectionChange() {
  if (OnSelectionChange) OnSelectionChange(this);
}
void TOpenDialog::DoFolderChange() {
  if (OnFolderChange) OnFolderChange(this);
}
void TOpenDialog::DoTypeChange() {
  if (OnTypeChange) OnTypeChange(this);
}
bool TOpenDialog::DoCanClose() {
  // Starts true, so a dialog without a handler accepts.
  bool can = true;
  if (OnCanClose) OnCanClose(this, can);
  return can;
}

}  // namespace zelvaro
