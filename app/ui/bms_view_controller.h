#pragma once
// The operator-message screen: a heading, the operator's title and message, a centred row of
// links and a row of red buttons, rebuilt from each message dictionary; every button posts its
// action's events.
//
// The dictionary's counts are bounded by its lists; texts from it are shown as plain text; a link
// opens only an address the operator-URL policy allows.
//
// Threads: GUI thread only (the container hands messages over there).

#include <QRectF>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

#include "controller/state_machine.h"
#include "ui/event_poster.h"
#include "ui/mouse_down_text_field.h"
#include "ui/state_view_controller_base.h"

class QLabel;
class QAbstractButton;

namespace SkyletApp::Ui {

// The button row: n buttons across a view `viewWidth` wide, frames from the bottom-left.
std::vector<QRectF> BmsButtonFrames(double viewWidth, int count);
// The link row: one rectangle per link width, centred on the view with 5 between links.
std::vector<QRectF> BmsLinkFrames(double viewWidth, std::vector<double> const& widths);

class State_BMS_ViewController : public StateViewControllerBase, public MouseDownTextFieldDelegate {
    Q_OBJECT
public:
    enum Action { Login = 0, Cancel = 1, Continue = 2, Popup = 3 };

    // What the buttons post goes to `machine` (its postEvent), or to `poster` when one is given
    // (tests read the events before any state decides on them).
    explicit State_BMS_ViewController(StateMachine& machine, EventPoster poster = {});

    void updateLayout(Notification const& notification) override;
    void mouseDownTextFieldClicked(MouseDownTextField* field) override;
    // The button at `tag` in the current message acts.
    void clickBtn(int tag);

    QLabel* fieldHeading1() const { return fieldHeading1_; }
    QLabel* fieldHeading2() const { return fieldHeading2_; }
    QLabel* bmsMessage() const { return bmsMessage_; }
    QLabel* fieldActionText() const { return fieldActionText_; }
    QString bmsCookie() const { return bmsCookie_; }
    std::vector<MouseDownTextField*> links() const;
    std::vector<QAbstractButton*> buttons() const;

private:
    void layoutLinks(QVariantMap const& dictionary);
    void layoutButtons(QVariantMap const& dictionary);
    void post(char const* event);
    void post(char const* event, QVariantMap const& info);

    StateMachine& machine_;
    EventPoster poster_;
    QLabel* fieldHeading1_ = nullptr;
    QLabel* fieldHeading2_ = nullptr;
    QLabel* bmsMessage_ = nullptr;
    QLabel* fieldActionText_ = nullptr;
    QString bmsCookie_;
    QVariantList linkOptions_;
    QVariantList buttonOptions_;
};

}  // namespace SkyletApp::Ui
