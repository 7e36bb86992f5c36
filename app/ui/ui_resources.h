#pragma once
// The window's pictures live in a resource file linked into a static library: the program (and
// every test program) registers them once before it builds a window. Idempotent.

namespace SkyletApp::Ui {
void InitResources();
}
