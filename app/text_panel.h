// A plain panel of text lines for the viewer window: the status bar (one line) and the info
// panel (label and value columns).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "toolkit/controls.h"

namespace zelvaro {

class TZVTextPanel : public TCustomControl {
 public:
  explicit TZVTextPanel(TComponent* owner);

  // One line each; with two columns, label and value.
  void SetLines(std::vector<std::pair<std::string, std::string>> lines);
  void SetText(const std::string& line) { SetLines({{line, std::string()}}); }
  const std::vector<std::pair<std::string, std::string>>& Lines() const { return fLines; }
  // All lines as one text ("label: value" per line, or the line itself).
  std::string PlainText() const;

  bool TwoColumns() const { return fTwoColumns; }
  void SetTwoColumns(bool v);
  TColor TextColor() const { return fTextColor; }
  void SetTextColor(TColor c);
  TColor LabelColor() const { return fLabelColor; }
  void SetLabelColor(TColor c);

 protected:
  void Paint() override;

 private:
  std::vector<std::pair<std::string, std::string>> fLines;
  bool fTwoColumns = false;
  TColor fTextColor = clWindowText;
  TColor fLabelColor = clGrayText;
};

}  // namespace zelvaro
