#pragma once
// Building blocks of the screens: the base every screen with texts derives from, which makes its
// fields and buttons show outside text as text, and fills one "_FMT" text with one value.
//
// Threads: GUI thread only.

#include <QLabel>
#include <QString>

#include "ui/screen_services.h"
#include "ui/state_view_controller_base.h"
#include "ui/tamsel_button.h"

namespace SkyletApp::Ui {

// The localised format of `key` filled once with `value`: a value holding "%1" shows as itself.
QString FormatText(char const* key, QString const& value);
// The localised text of `key`.
QString Text(char const* key);
// True when the server setting `key` is "Disable".
bool IsServerDisabled(EngineBridge& bridge, char const* key);
// A button's title shown literally ("&" is not a shortcut mark).
void SetButtonTitle(QAbstractButton* button, QString const& title);

// The fields every status screen has, all children of its root view.
struct StatusFrame {
    QLabel* heading1 = nullptr;
    QLabel* heading1Desc = nullptr;  // the line under heading 1
    QLabel* heading2 = nullptr;
    QLabel* actionText = nullptr;    // made, not placed: the screen places or hides it
    QLabel* image = nullptr;
};

class ScreenBase : public StateViewControllerBase {
    Q_OBJECT
public:
    ScreenBase(QString const& className, StateViewBase* view, ScreenServices services);

protected:
    // A plain-text field named `objectName`, centred, word-wrapped, on the root view.
    QLabel* makeField(char const* objectName);
    // The screen's picture (resource name under ":/images/"), placed between the headings and
    // the action text.
    QLabel* makeImage(char const* objectName, char const* imageName);
    // The red action button; `onClick` runs when it is pressed.
    TamselButton* makeButton(char const* objectName, std::function<void()> onClick);
    void layoutImage(QLabel* image);
    // A status screen's frame: fields "fieldHeading1", `descName`, "fieldHeading2" and
    // "fieldActionText" and the picture "image" (resource `imageName`), the two headings holding
    // the texts of their keys; the headings, the line under heading 1 and the picture are placed.
    StatusFrame makeStatusFrame(char const* imageName, char const* heading1Key, char const* heading2Key,
                                char const* descName = "fieldHeading1Desc");

    // The heading block with a network's name: the description `fmtKey` filled with `name` under
    // the title, or, with no name to show, the title laid out alone (a description with a gap
    // where the name belongs reads as broken).
    void layoutHeadingWithName(QLabel* title, QLabel* description, char const* fmtKey, QString const& name);

    void post(char const* event);
    // The network name the engine reports now (null when it reports none).
    QString currentSsid();
    // The network an "in range" screen offers: the one the engine offers (its best in range,
    // named before the card is associated with it), else the associated one; empty for neither.
    QString offeredSsid();

    ScreenServices services_;
};

}  // namespace SkyletApp::Ui
