#pragma once
// The application's buttons: TamselButton draws its image (when it has one) under a centred title
// in its own text colour, swaps to a hover image while the pointer is inside, and keeps an
// alternate colour for its checked title. RedButton is the red action button with white text.
//
// Threads: GUI thread only.

#include <QColor>
#include <QPixmap>
#include <QPushButton>
#include <QString>

#include <optional>

namespace SkyletApp::Ui {

class TamselButton : public QPushButton {
    Q_OBJECT
public:
    explicit TamselButton(QWidget* parent = nullptr);

    // Stores the colour and applies the current title again.
    void setTextColor(QColor const& color);
    void setAlternateTextColor(QColor const& color);
    std::optional<QColor> textColor() const { return textColor_; }
    std::optional<QColor> alternateTextColor() const { return alternateTextColor_; }

    // Coloured when a text colour is set, else the plain title.
    void setTitle(QString const& title);
    // The title's colour as drawn: the text colour, the alternate one when checked, else none.
    std::optional<QColor> drawnTitleColor() const;

    // The button's own image (resource name under ":/images/"; empty: none).
    void setImageWithName(QString const& name);
    QString imageName() const { return imageName_; }
    // Shown while the pointer is inside; empty: the pointer changes nothing.
    void setHoverImageWithName(QString const& name);
    bool showsHoverImage() const { return hovering_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::optional<QColor> textColor_;
    std::optional<QColor> alternateTextColor_;
    QString imageName_;
    QPixmap image_;
    QString hoverImageName_;
    QPixmap hoverImage_;
    bool hovering_ = false;  // the hover image is shown in place of the active one
};

class RedButton : public TamselButton {
    Q_OBJECT
public:
    explicit RedButton(QWidget* parent = nullptr);
};

}  // namespace SkyletApp::Ui
