/*
 * Shows label and value pairs as text, either in two aligned columns or as plain running lines.
 * The setters store their value and call Invalidate, and Paint works out the whole layout from the
 * stored lines each time, so no measurements are kept between calls.
 */
#include "app/text_panel.h"

#include <algorithm>

namespace zelvaro {

TZVTextPanel::TZVTextPanel(TComponent* owner) : TCustomControl(owner) {}

void TZVTextPanel::SetLines(std::vector<std::pair<std::string, std::string>> lines) {
  // Equal text returns early, so callers can refresh often without causing a repaint.
  if (lines == fLines) return;
  fLines = std::move(lines);
  Invalidate();
}

std::string TZVTextPanel::PlainText() const {
  std::string s;
  for (const auto& [a, b] : fLines) {
    if (!s.empty()) s += "\n";
    // A pair without a value stands as its label alone; ("Size", "10") becomes "Size: 10".
    s += b.empty() ? a : a + ": " + b;
  }
  return s;
}

void TZVTextPanel::SetTwoColumns(bool v) {
  fTwoColumns = v;
  Invalidate();
}

void TZVTextPanel::SetTextColor(TColor c) {
  fTextColor = c;
  Invalidate();
}

void TZVTextPanel::SetLabelColor(TColor c) {
  fLabelColor = c;
  Invalidate();
}

void TZVTextPanel::Paint() {
  TCanvas& c = Canvas();
  const TRect r = ClientRect();
  c.Brush().SetStyle(bsSolid);
  c.Brush().SetColor(Color());
  c.FillRect(r);
  c.Font().Assign(Font());
  c.Brush().SetStyle(bsClear);
  // The font is assigned before it is measured. The minimum of 1 makes y grow with each line.
  const Integer lineH = std::max<Integer>(1, c.TextHeight("Ag") + 4);
  const Integer pad = 6;
  Integer labelW = 0;
  if (fTwoColumns)
    for (const auto& l : fLines) labelW = std::max(labelW, c.TextWidth(l.first));
  // Without columns the first line is centred: a height of 40 and a line height of 20 give (40 -
  // 20) / 2 + 2 = 12. Further lines follow below it.
  Integer y = fTwoColumns ? pad : std::max<Integer>(0, (r.Height() - lineH) / 2) + 2;
  for (const auto& [label, value] : fLines) {
    if (y >= r.Bottom) break;
    if (fTwoColumns) {
      c.Font().SetColor(fLabelColor);
      c.TextRect(Rect(pad, y, std::min(r.Right, pad + labelW), y + lineH), pad, y, label);
      c.Font().SetColor(fTextColor);
      // Values start at one common x: a widest label of 50 gives 6 + 50 + 10 = 66.
      const Integer vx = pad + labelW + 10;
      c.TextRect(Rect(vx, y, r.Right - pad, y + lineH), vx, y, value);
    } else {
      c.Font().SetColor(fTextColor);
      const std::string text = value.empty() ? label : label + "  " + value;
      c.TextRect(Rect(pad, y, r.Right - pad, y + lineH), pad, y, text);
    }
    y += lineH;
  }
}

}  // namespace zelvaro
