#pragma once
// A link-like text: underlined, with the pointing-hand cursor; each mouse press reports the
// field to its delegate once and goes no further.
//
// Threads: GUI thread only.

#include <QLabel>
#include <QString>

namespace SkyletApp::Ui {

class MouseDownTextField;

class MouseDownTextFieldDelegate {
public:
    virtual ~MouseDownTextFieldDelegate() = default;
    virtual void mouseDownTextFieldClicked(MouseDownTextField* field) = 0;
};

class MouseDownTextField : public QLabel {
    Q_OBJECT
public:
    explicit MouseDownTextField(QWidget* parent = nullptr);

    void setDelegate(MouseDownTextFieldDelegate* delegate) { delegate_ = delegate; }
    MouseDownTextFieldDelegate* delegate() const { return delegate_; }

    // The text underlined in the link font; not editable, no frame, no background.
    void initLinkFieldWithText(QString const& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    MouseDownTextFieldDelegate* delegate_ = nullptr;  // not owned
};

// The link font: "Lucida Grande" 12, underlined.
QFont LinkFont();

}  // namespace SkyletApp::Ui
