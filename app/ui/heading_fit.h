#pragma once
// A heading drawn from the top of its field, on one line: when its text is wider than the field,
// the same font in a smaller size (not below `minPointSize`) is used. Longer texts in some
// languages and fonts wider than the designs' would otherwise wrap over the area's frame.
//
// Threads: GUI thread only.

class QLabel;

namespace SkyletApp::Ui {

void FitHeading(QLabel* heading, int minPointSize = 14);

}  // namespace SkyletApp::Ui
