#pragma once
// A heading drawn in the middle of its field, on one line: when its text is wider than the field,
// the same font in a smaller size (not below `minPointSize`) is used. Longer texts in some
// languages and fonts wider than the designs' would otherwise wrap over the area's frame.
//
// Threads: GUI thread only.

class QLabel;

namespace SkyletApp::Ui {

void FitHeading(QLabel* heading, int minPointSize = 14);

// The field's font (sized in pixels) made smaller, down to `minPixelSize`, until its text fits the
// field's width on one line; alignment and wrapping stay as they are, so a text still too wide at
// the smallest size wraps.
void ShrinkToOneLine(QLabel* field, int minPixelSize);

}  // namespace SkyletApp::Ui
