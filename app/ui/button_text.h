#pragma once
// Colour and font of any button's title.
//
// A button's title colour is "none" when its title was given attributes (a font) but no colour,
// and the palette's button-text colour when it was given neither; ButtonTextColor reports that.
//
// Threads: GUI thread only.

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include <optional>

namespace SkyletApp::Ui {

std::optional<QColor> ButtonTextColor(QAbstractButton const* button);
void SetButtonTextColor(QAbstractButton* button, QColor const& color);
// `designName` goes through the font table (ui_style.h).
void SetButtonTextFont(QAbstractButton* button, QString const& designName, int size);

}  // namespace SkyletApp::Ui
