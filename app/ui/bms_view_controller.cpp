/*
 * Fills one screen from the dictionary an operator message carries: title, text, a row of links
 * and a row of buttons. updateLayout is the entry: it stores the message's cookie and option
 * lists, discards the old links and buttons and makes new ones. Each new control is tied to its
 * index in the stored list, and a click uses that index to find the address or action. A link
 * opens its address directly, while a button posts events, with the cookie for login and continue.
 */
#include "ui/bms_view_controller.h"

#include <QLabel>

#include <algorithm>
#include <cmath>

#include "controller/app_events.h"
#include "controller/app_log.h"
#include "controller/localized.h"
#include "ui/button_text.h"
#include "ui/heading_fit.h"
#include "ui/operator_url.h"
#include "ui/screen_fields.h"
#include "ui/state_view_base.h"
#include "ui/tamsel_button.h"
#include "ui/text_geometrics.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

namespace {

constexpr double kLinkY = 90.0;
constexpr double kLinkHeight = 40.0;
constexpr double kLinkGap = 5.0;
// Marks the links made here, so that links() finds them and no other text field.
constexpr char kLinkProperty[] = "bmsLink";

// A count from the dictionary, never past its list.
int BoundedCount(QVariantMap const& d, char const* countKey, QVariantList const& list) {
    bool ok = false;
    int const n = d.value(QString::fromLatin1(countKey)).toInt(&ok);
    if (!ok) return 0;
    // Bounded above only: 5 declared with 3 entries gives 3, but -1 stays -1, so the callers deal
    // with negative counts themselves.
    return std::min(n, int(list.size()));
}

// Out of the view at once, deleted later: a button's own click may bring the next message.
void Discard(QWidget* widget) {
    // Without a parent the widget is no longer among the view's children, so links() and buttons()
    // miss it at once, while deleteLater() lets a running click handler finish on a living object.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

QString Text(QVariantMap const& d, char const* key) { return d.value(QString::fromLatin1(key)).toString(); }

void StyleHeading2(QLabel* field) {
    field->setFont(StyleFont(QStringLiteral("Helvetica Bold"), 24));
    QPalette palette = field->palette();
    palette.setColor(QPalette::WindowText, HeaderRed());
    field->setPalette(palette);
}

}  // namespace

// Leaves 22 at the left, 20 between buttons and at least 22 at the right. Width 392 with 2
// buttons: (392 - 44 - 20) / 2 = 164, at x 22 and 206, ending at 370. With 3, 102.67 is cut to 102
// and the spare pixels stay at the right.
std::vector<QRectF> BmsButtonFrames(double viewWidth, int count) {
    std::vector<QRectF> frames;
    if (count <= 0) return frames;
    double const w = std::trunc((viewWidth - 44.0 - (20.0 * count - 20.0)) / count);
    for (int i = 0; i < count; ++i) frames.emplace_back((w + 20.0) * i + 22.0, 20.0, w, 50.0);
    return frames;
}

std::vector<QRectF> BmsLinkFrames(double viewWidth, std::vector<double> const& widths) {
    std::vector<QRectF> frames;
    // The number of gaps below is size() - 1, unsigned, which would wrap round for an empty list.
    if (widths.empty()) return frames;
    float total = 0.0f;
    for (double w : widths) total += float(w);
    // The row is centred as a whole: widths 50 and 70 in a view of 300 make 125 with the gap, so
    // the links start at 87.5 and 142.5 and end at 212.5.
    double x = viewWidth / 2.0 - (total + kLinkGap * double(widths.size() - 1)) / 2.0;
    for (double w : widths) {
        frames.emplace_back(x, kLinkY, w, kLinkHeight);
        x += w + kLinkGap;
    }
    return frames;
}

State_BMS_ViewController::State_BMS_ViewController(StateMachine& machine, EventPoster poster)
    : StateViewControllerBase(QStringLiteral("State_BMS_ViewController"), new StateViewBase()),
      machine_(machine),
      poster_(std::move(poster)) {
    StateViewBase* v = view();
    auto label = [v](char const* name) {
        auto* l = new QLabel(v);
        l->setObjectName(QString::fromLatin1(name));
        // Operator text is shown as it is written; markup in it has no effect.
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignCenter);
        l->setWordWrap(true);
        return l;
    };
    fieldHeading1_ = label("fieldHeading1");
    fieldHeading2_ = label("fieldHeading2");
    bmsMessage_ = label("bmsMessage");
    fieldActionText_ = label("fieldActionText");
    fieldHeading1_->setText(Localized::string(QStringLiteral("BMS_HEADING1")));
    fieldHeading2_->setText(Localized::string(QStringLiteral("BMS_HEADING2")));
    v->initLayoutHeader1WithDesc(fieldHeading1_, nullptr);
    FitHeading(fieldHeading1_);
    v->initLayoutHeader2(fieldHeading2_);
    StyleHeading2(fieldHeading2_);
    v->initLayoutActionText(fieldActionText_);
    // The message fills the room between the operator's title and the link row.
    bmsMessage_->setGeometry(FlipFrame(QRectF(20, 140, StateViewBase::kWidth - 40, 220), StateViewBase::kHeight));
    bmsMessage_->setFont(StyleFont(QStringLiteral("Lucida Grande"), 13));
    // Replaces the centring set by label(), so a short message starts at the top.
    bmsMessage_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
}

void State_BMS_ViewController::updateLayout(Notification const& notification) {
    // A notification without a dictionary counts as an empty one: title and message go blank, and
    // no links or buttons are made.
    QVariantMap const d = notification.userInfo.value_or(QVariantMap());
    setUserInfo(d);
    StateViewBase* v = view();
    fieldHeading2_->setText(Text(d, "title"));
    bmsMessage_->setText(Text(d, "msg"));
    v->initLayoutHeader1WithDesc(fieldHeading1_, nullptr);
    FitHeading(fieldHeading1_);
    v->initLayoutHeader2(fieldHeading2_);
    // After the layout call, so that this font and colour are the ones that stay.
    StyleHeading2(fieldHeading2_);
    v->initLayoutActionText(fieldActionText_);
    bmsCookie_ = Text(d, "bmsCookie");
    layoutLinks(d);
    layoutButtons(d);
    // The link row sits inside the action text's band: with links, the links alone show there.
    fieldActionText_->setVisible(links().empty());
}

std::vector<MouseDownTextField*> State_BMS_ViewController::links() const {
    std::vector<MouseDownTextField*> found;
    for (QObject* child : view()->children()) {
        auto* field = qobject_cast<MouseDownTextField*>(child);
        if (field != nullptr && field->property(kLinkProperty).toBool()) found.push_back(field);
    }
    return found;
}

std::vector<QAbstractButton*> State_BMS_ViewController::buttons() const {
    std::vector<QAbstractButton*> found;
    // Any button directly in the view counts, so one added for another purpose would be discarded
    // with the next message.
    for (QObject* child : view()->children()) {
        if (auto* button = qobject_cast<QAbstractButton*>(child)) found.push_back(button);
    }
    return found;
}

void State_BMS_ViewController::layoutLinks(QVariantMap const& d) {
    for (MouseDownTextField* old : links()) Discard(old);
    // Cleared before the early return, so a message without links leaves no old address behind.
    linkOptions_.clear();
    bool ok = false;
    int const declared = d.value(QStringLiteral("lenLinkOptions")).toInt(&ok);
    if (!ok || declared < 0) return;
    linkOptions_ = d.value(QStringLiteral("linkOptions")).toList();
    int const n = BoundedCount(d, "lenLinkOptions", linkOptions_);
    QFont const font = LinkFont();
    std::vector<double> widths;
    for (int i = 0; i < n; ++i) widths.push_back(TextWidthForHeight(Text(linkOptions_[i].toMap(), "label"), &font, 10.0));
    std::vector<QRectF> const frames = BmsLinkFrames(view()->width(), widths);
    for (int i = 0; i < n; ++i) {
        auto* field = new MouseDownTextField(view());
        field->setTextFormat(Qt::PlainText);
        field->initLinkFieldWithText(Text(linkOptions_[i].toMap(), "label"));
        field->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        field->setProperty(kLinkProperty, true);
        field->setObjectName(QStringLiteral("link%1").arg(i));
        field->setProperty("tag", i);
        field->setDelegate(this);
        // A pixel more than measured, so rounding never cuts the last letter.
        QRectF f = frames[size_t(i)];
        // A width of 72.3 becomes 74. The growth stays under 2, so links 5 apart still do not
        // overlap.
        f.setWidth(std::ceil(f.width()) + 1);
        field->setGeometry(FlipFrame(f, view()->height()));
        // A child added to a view already on screen stays hidden until it is shown.
        field->show();
    }
}

void State_BMS_ViewController::layoutButtons(QVariantMap const& d) {
    for (QAbstractButton* old : buttons()) Discard(old);
    buttonOptions_ = d.value(QStringLiteral("buttonOptions")).toList();
    // A negative count passes through BoundedCount, hence the floor of 0.
    int const n = std::max(0, BoundedCount(d, "lenButtonOptions", buttonOptions_));
    std::vector<QRectF> const frames = BmsButtonFrames(view()->width(), n);
    for (int i = 0; i < n; ++i) {
        auto* button = new RedButton(view());
        button->setObjectName(QStringLiteral("button%1").arg(i));
        SetButtonTextFont(button, QStringLiteral("Lucida Grande"), 15);
        button->setTextColor(Qt::white);
        // An operator's "&" is text, not a shortcut mark.
        SetButtonTitle(button, Text(buttonOptions_[i].toMap(), "label"));
        button->setProperty("tag", i);
        button->setGeometry(FlipFrame(frames[size_t(i)], view()->height()));
        // Holds the index only; clickBtn looks up the options at the time of the click.
        connect(button, &QAbstractButton::clicked, this, [this, i] { clickBtn(i); });
        button->show();
    }
}

void State_BMS_ViewController::mouseDownTextFieldClicked(MouseDownTextField* field) {
    int const tag = field->property("tag").toInt();
    if (tag < 0 || tag >= linkOptions_.size()) return;
    OpenOperatorUrl(QUrl(Text(linkOptions_[tag].toMap(), "url")));
}

void State_BMS_ViewController::post(char const* event) { PostScreenEvent(machine_, poster_, event); }
void State_BMS_ViewController::post(char const* event, QVariantMap const& info) {
    PostScreenEvent(machine_, poster_, event, info);
}

void State_BMS_ViewController::clickBtn(int tag) {
    if (tag < 0 || tag >= buttonOptions_.size()) return;
    // A copy, so the values last even if a posted event brings a message that replaces
    // buttonOptions_.
    QVariantMap const button = buttonOptions_[tag].toMap();
    bool ok = false;
    int const action = button.value(QStringLiteral("bmsAction")).toInt(&ok);
    // An absent or non-numeric action is dropped in silence; a number without a case is logged.
    if (!ok) return;
    switch (action) {
        case Login:
            // Connecting is posted ahead of the login, for the top bar and the status strip that
            // follow it.
            post(Events::kNsConnecting);
            post(Events::kBmsActionLogin, {{QStringLiteral("bmsCookie"), bmsCookie_}});
            return;
        case Cancel:
            post(Events::kBmsCancel);
            return;
        case Continue:
            // Every entry always, absent ones empty, so the engine never reads a half list.
            post(Events::kBmsContinue, {{QStringLiteral("bmsCookie"), bmsCookie_},
                                        {QStringLiteral("url"), Text(button, "url")},
                                        {QStringLiteral("postData"), Text(button, "urlPostData")}});
            return;
        case Popup: {
            // Unlike Continue, the post data goes in only when the button has it, and under the
            // key urlPostData rather than postData.
            QVariantMap info{{QStringLiteral("url"), Text(button, "url")}};
            if (button.contains(QStringLiteral("urlPostData"))) info[QStringLiteral("urlPostData")] = Text(button, "urlPostData");
            post(Events::kBmsPopup, info);
            return;
        }
        default:
            SKYLET_LOG(QStringLiteral("Operator message button with unknown action %1").arg(action));
            return;
    }
}

}  // namespace SkyletApp::Ui
