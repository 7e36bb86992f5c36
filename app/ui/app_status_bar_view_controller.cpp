/*
 * Drives the strip from one table: each row ties an event to an icon and, where it has one, a text
 * with its colour, and the constructor registers one observer per row. An event reaches setStatus,
 * which changes text and colour only when it is given them, and then showImage, which also starts
 * or stops the timer that turns the spinner. So the last event with a text decides the text, while
 * the icon follows every listed event.
 */
#include "ui/app_status_bar_view_controller.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include "controller/app_events.h"
#include "controller/localized.h"
#include "ui/gui_observer.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

namespace {

// blue counts only when textKey is set. The messaging row, for example, keeps the text and its
// colour, yet still sets the inactive icon and so stops a running spinner.
struct StripRow {
    char const* event;
    char const* textKey;  // null: text and colour unchanged
    bool blue;            // the online colour, else grey
    AppStatusBarViewController::Image image;
};

using Img = AppStatusBarViewController::Image;

// What each event shows; the events not listed leave the strip as it is.
constexpr StripRow kRows[] = {
    {Events::kNsOnline, "APP_STATUS_BAR_ONLINE", true, Img::Active},
    {Events::kCaptchaPrompt, nullptr, false, Img::Active},
    {Events::kCaptchaResponse, "APP_STATUS_BAR_CONNECTING", false, Img::Spinner},
    {Events::kNsTamselAvailable, "APP_STATUS_BAR_NOT_ONLINE", false, Img::Inactive},
    {Events::kNsFreeAvailable, "APP_STATUS_BAR_NOT_ONLINE", false, Img::Inactive},
    {Events::kFreeConnectFailure, "APP_STATUS_BAR_NOT_ONLINE", false, Img::Inactive},
    {Events::kNsWifiOff, "APP_STATUS_BAR_WIFI_OFF", false, Img::Inactive},
    {Events::kNsConnecting, "APP_STATUS_BAR_CONNECTING", false, Img::Spinner},
    {Events::kConnectGeneralFailure, "APP_STATUS_BAR_NOT_ONLINE", false, Img::Inactive},
    {Events::kBmsMessaging, nullptr, false, Img::Inactive},
};

}  // namespace

AppStatusBarViewController::AppStatusBarViewController(StateMachine& machine, QWidget* parent)
    : QWidget(parent), machine_(machine) {
    setObjectName(QStringLiteral("AppStatusBarViewController"));
    resize(392, kHeight);
    active_ = QPixmap(QStringLiteral(":/images/StatusIcon-Wi-Fi-Active.png"));
    inactive_ = QPixmap(QStringLiteral(":/images/StatusIcon-Wi-Fi-Inactive.png"));
    spinner_ = QPixmap(QStringLiteral(":/images/Spinner.png"));

    image_ = new QLabel(this);
    image_->setObjectName(QStringLiteral("connectStatusImage"));
    image_->setScaledContents(true);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("connectStatusLabel"));
    label_->setFont(StyleFont(QStringLiteral("Lucida Grande"), 12));
    // Twelve steps of 30 degrees, 80 ms apart, make a full turn in 960 ms.
    spinnerTimer_.setInterval(80);
    connect(&spinnerTimer_, &QTimer::timeout, this, [this] { spinnerTick(); });

    for (StripRow const& row : kRows) {
        tokens_.push_back(ObserveOnGui(machine_, row.event, this, [this, row] {
            QColor const color = row.blue ? LightBlue() : TextGrey();
            QString const key = row.textKey ? QString::fromLatin1(row.textKey) : QString();
            // Null pointers mean no change. The key and colour live in this callback; setStatus
            // uses them before it returns and keeps neither pointer.
            setStatus(row.textKey ? &key : nullptr, row.textKey ? &color : nullptr, row.image);
        }));
    }
    // Needs the labels and pictures made above.
    initStatus();
}

AppStatusBarViewController::~AppStatusBarViewController() {
    // The callbacks reach into this object, so they go before its labels and timer do.
    for (auto token : tokens_) machine_.removeObserver(token);
}

void AppStatusBarViewController::initStatus() {
    QString const key = QStringLiteral("APP_STATUS_BAR_NOT_ONLINE");
    QColor const grey = TextGrey();
    setStatus(&key, &grey, Image::Inactive);
}

QColor AppStatusBarViewController::labelColor() const { return label_->palette().color(QPalette::WindowText); }

void AppStatusBarViewController::setStatus(QString const* textKey, QColor const* color, Image image) {
    if (textKey != nullptr) label_->setText(Localized::string(*textKey));
    if (color != nullptr) {
        QPalette palette = label_->palette();
        palette.setColor(QPalette::WindowText, *color);
        label_->setPalette(palette);
    }
    showImage(image);
}

void AppStatusBarViewController::showImage(Image image) {
    imageKind_ = image;
    if (image == Image::Spinner) {
        // A repeated connecting event starts the turn again from upright.
        spinnerAngle_ = 0;
        image_->setPixmap(spinner_);
        spinnerTimer_.start();
        return;
    }
    // Without the stop, the next tick would put the spinner back over the still icon.
    spinnerTimer_.stop();
    image_->setPixmap(image == Image::Active ? active_ : inactive_);
}

void AppStatusBarViewController::spinnerTick() {
    spinnerAngle_ = (spinnerAngle_ + 30) % 360;
    QTransform turn;
    turn.rotate(spinnerAngle_);
    // Turned from the untouched picture each time, so smoothing losses do not add up. A 32 by 32
    // picture at 30 degrees becomes about 44 by 44; cutting from about 6, 6 brings it back to 32
    // by 32.
    QPixmap turned = spinner_.transformed(turn, Qt::SmoothTransformation);
    // Rotation grows the picture; keep its centre.
    int const dx = (turned.width() - spinner_.width()) / 2;
    int const dy = (turned.height() - spinner_.height()) / 2;
    image_->setPixmap(turned.copy(dx, dy, spinner_.width(), spinner_.height()));
}

void AppStatusBarViewController::resizeEvent(QResizeEvent*) {
    // At 392 by 30 the icon lies at 14, 7 and the label starts at x 38, 346 wide.
    int const side = 16;
    image_->setGeometry(14, (height() - side) / 2, side, side);
    label_->setGeometry(14 + side + 8, 3, width() - (14 + side + 8) - 8, height() - 6);
}

void AppStatusBarViewController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The extra half pixel puts the one-pixel outline on pixel centres, which keeps its straight
    // edges sharp.
    QRectF const r = QRectF(rect()).adjusted(5, 3, -5, -3).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 5, 5);
    painter.setPen(LightGrey());
    painter.drawPath(path);
    painter.fillPath(path, StripGrey());
}

}  // namespace SkyletApp::Ui
