/*
 * Builds two full-size panels, one for a picture puzzle and one for a text puzzle, and shows one
 * at a time. refreshView and displayNewPuzzle pick an address and start the download, which ends
 * in downloadDone or downloadError; the latter restarts it until the retries are used up and then
 * reports the failure. Answers and cancels leave as screen events. errorCount_ spans one round of
 * retries and goes back to zero only in those two entry points, while downloading_ stays true from
 * one retry to the next.
 */
#include "ui/captcha_view_controller.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "alert/alert_box.h"
#include "controller/app_events.h"
#include "controller/app_log.h"
#include "controller/engine_bridge.h"
#include "controller/localized.h"
#include "controller/settings.h"
#include "controller/state_machine.h"
#include "ui/heading_fit.h"
#include "ui/operator_url.h"
#include "ui/state_view_base.h"
#include "ui/tamsel_button.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

namespace {

constexpr int W = StateViewBase::kWidth;
constexpr int H = StateViewBase::kHeight;

QString L(char const* key) { return Localized::string(QString::fromLatin1(key)); }

QLabel* Label(QWidget* parent, char const* name, QString const& text, QRectF const& frame, int size) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignCenter);
    l->setFont(StyleFont(QStringLiteral("Lucida Grande"), size));
    // Frames are written with y growing upwards, so the message at 362 stands above the picture at
    // 216; FlipFrame turns them into Qt's top-down geometry.
    l->setGeometry(FlipFrame(frame, H));
    return l;
}

// A flat button drawn as a grey underlined link.
QPushButton* LinkButton(QWidget* parent, char const* name, QString const& text, QRectF const& frame) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    QFont font = StyleFont(QStringLiteral("Lucida Grande"), 12);
    font.setUnderline(true);
    b->setFont(font);
    b->setStyleSheet(QStringLiteral("QPushButton { color: rgb(128,128,128); border: none; background: transparent; }"));
    b->setGeometry(FlipFrame(frame, H));
    return b;
}

QLineEdit* Entry(QWidget* parent, char const* name, QRectF const& frame) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setFont(StyleFont(QStringLiteral("Lucida Grande"), 15));
    e->setGeometry(FlipFrame(frame, H));
    return e;
}

QPushButton* ActionButton(QWidget* parent, char const* name, char const* key) {
    auto* b = new RedButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setTitle(L(key));
    return b;
}

// Both panels fill the whole view and overlap, which is why setCaptchaType hides one whenever it
// shows the other.
QWidget* Panel(QWidget* parent, char const* name) {
    auto* p = new QWidget(parent);
    p->setObjectName(QString::fromLatin1(name));
    p->setGeometry(0, 0, W, H);
    return p;
}

}  // namespace

State_Captcha_ViewController::State_Captcha_ViewController(ScreenServices const& services, EventPoster poster)
    : StateViewControllerBase(QStringLiteral("State_Captcha_ViewController"), new StateViewBase()),
      services_(services),
      poster_(std::move(poster)) {
    setDrawFullRect(true);
    view()->setDrawFullRect(true);
    captchaServerErrorMsg_ = L("CAPTCHA_SERVER_MESSAGE");
    buildImagePanel();
    buildTextPanel();
    // Comes last because it shows and hides the panels, whose pointers are null until both
    // builders have run.
    setCaptchaType(Image);
}

State_Captcha_ViewController::~State_Captcha_ViewController() = default;

void State_Captcha_ViewController::buildImagePanel() {
    imagePanel_ = Panel(view(), "imageCaptchaView");
    QWidget* p = imagePanel_;
    QLabel* heading = Label(p, "textImageHeading", L("CAPTCHA_HEADING"), QRectF(), 24);
    view()->initLayoutHeader1Only(heading);
    FitHeading(heading);
    Label(p, "textFieldImageMessage", L("CAPTCHA_CODE_PROMPT"), QRectF(20, 362, W - 40, 40), 13);
    imageError_ = Label(p, "textFieldImageError", L("CAPTCHA_INVALID_CODE"), QRectF(20, 336, W - 40, 24), 12);
    QPalette red = imageError_->palette();
    red.setColor(QPalette::WindowText, HeaderRed());
    imageError_->setPalette(red);
    // Stays hidden until refreshView finds that an answer had been sent before this prompt.
    imageError_->hide();

    imageView_ = new QLabel(p);
    imageView_->setObjectName(QStringLiteral("imageViewCaptcha"));
    imageView_->setAlignment(Qt::AlignCenter);
    imageView_->setFrameShape(QFrame::Box);
    imageView_->setGeometry(FlipFrame(QRectF(46, 216, 300, 110), H));
    progress_ = new QProgressBar(p);
    progress_->setObjectName(QStringLiteral("imageDownloadProgress"));
    progress_->setRange(0, 0);  // busy
    progress_->setTextVisible(false);
    progress_->setGeometry(FlipFrame(QRectF(146, 264, 100, 14), H));
    progress_->hide();

    Label(p, "textCantReadSymbols", L("CAPTCHA_IMAGE_CANT_READ_SYMBOLS"), QRectF(20, 188, W - 40, 22), 12);
    btnNewPuzzle_ = LinkButton(p, "btnDisplayNewPuzzle", L("CAPTCHA_IMAGE_DISPLAY_NEW_PUZZLE"), QRectF(20, 164, W - 40, 22));
    imageResponse_ = Entry(p, "textFieldImageResponse", QRectF(46, 110, 300, 32));
    btnImageCancel_ = ActionButton(p, "btnImageCancel", "APPSTR_BUTTON_CANCEL");
    btnImageConnect_ = ActionButton(p, "btnImageConnect", "APPSTR_CONNECT_NOW");
    view()->initLayoutButtons(btnImageCancel_, btnImageConnect_);

    connect(btnNewPuzzle_, &QPushButton::clicked, this, [this] { displayNewPuzzle(); });
    connect(btnImageConnect_, &QPushButton::clicked, this, [this] { onConnectNow(imageResponse_->text(), Image); });
    // Return in the entry sends the answer exactly as the connect button does.
    connect(imageResponse_, &QLineEdit::returnPressed, this, [this] { onConnectNow(imageResponse_->text(), Image); });
    connect(btnImageCancel_, &QPushButton::clicked, this, [this] { onCancelCaptcha(); });
}

void State_Captcha_ViewController::buildTextPanel() {
    textPanel_ = Panel(view(), "textCaptchaView");
    QWidget* p = textPanel_;
    QLabel* heading = Label(p, "textCaptchaHeading", L("CAPTCHA_HEADING"), QRectF(), 24);
    view()->initLayoutHeader1Only(heading);
    FitHeading(heading);
    Label(p, "textTextHeading", L("CAPTCHA_HEADING"), QRectF(20, 362, W - 40, 30), 15);
    Label(p, "textPrompt", L("CAPTCHA_TEXT_PROMPT"), QRectF(20, 300, W - 40, 56), 13);
    Label(p, "textFieldTextMessage", L("CAPTCHA_CODE_PROMPT"), QRectF(20, 250, W - 40, 44), 13);
    QLabel* error = Label(p, "textFieldTextError", L("CAPTCHA_INVALID_CODE"), QRectF(20, 224, W - 40, 24), 12);
    error->hide();
    textResponse_ = Entry(p, "textFieldTextResponse", QRectF(46, 170, 300, 32));
    QPushButton* toImage = LinkButton(p, "btnShowImageCaptcha", L("CAPTCHA_TEXT_GO_TO_IMAGE"), QRectF(20, 130, W - 40, 22));
    QPushButton* cancel = ActionButton(p, "btnTextCancel", "APPSTR_BUTTON_CANCEL");
    QPushButton* connectNow = ActionButton(p, "btnTextConnect", "APPSTR_CONNECT_NOW");
    view()->initLayoutButtons(cancel, connectNow);
    connect(toImage, &QPushButton::clicked, this, [this] { setCaptchaType(Image); });
    connect(connectNow, &QPushButton::clicked, this, [this] { onConnectNow(textResponse_->text(), Text); });
    connect(cancel, &QPushButton::clicked, this, [this] { onCancelCaptcha(); });
}

// Only switches panels; it starts no download and clears no entry. A value other than Image or
// Text is stored but leaves both panels as they are.
void State_Captcha_ViewController::setCaptchaType(int type) {
    if (type == Image) {
        textPanel_->hide();
        imagePanel_->show();
    } else if (type == Text) {
        imagePanel_->hide();
        textPanel_->show();
    }
    captchaType_ = type;
}

void State_Captcha_ViewController::refreshView() {
    errorCount_ = 0;
    captchaImage_ = QImage();
    imageView_->clear();
    imageResponse_->clear();
    // onConnectNow sets this flag, so a prompt that finds it set follows an answer that did not
    // settle the matter. It has to be read before the next line clears it, or the error line would
    // not show.
    imageError_->setVisible(services_.settings->isCaptchaAnswered());
    services_.settings->setCaptchaAnswered(false);
    requestUrl_ = userInfo().value(QStringLiteral("imageUrl")).toString();
    startDownloadCaptchaImage();
}

// Asks for a different puzzle within the same prompt, so it reads the refresh address instead of
// the first one. The typed text and the invalid-code line are left alone, and captchaImage_ keeps
// the old picture until a new one arrives.
void State_Captcha_ViewController::displayNewPuzzle() {
    errorCount_ = 0;
    requestUrl_ = userInfo().value(QStringLiteral("imageRefreshUrl")).toString();
    startDownloadCaptchaImage();
}

// Serves first attempts and retries alike, so it must not reset errorCount_: clearing it here
// would make a dead address retry without end.
void State_Captcha_ViewController::startDownloadCaptchaImage() {
    downloadFailed_ = false;
    imageView_->hide();
    progress_->show();
    downloading_ = true;
    // A refused address still has to stop the download of an earlier one, whose picture could
    // otherwise arrive later and replace the failure text.
    if (!IsWebUrl(QUrl(requestUrl_))) {
        // Counted as a failed download, without asking the network again.
        fetcher_.cancel();
        // downloadError adds one, taking 3 to 4, and so goes straight to the final report. Left at
        // 0, the count would send it back in here until the retries ran out.
        errorCount_ = kMaxRetries;
        downloadError(QStringLiteral("not an http or https address: %1").arg(requestUrl_));
        return;
    }
    // Capturing `this` relies on fetcher_ being a member: its destructor raises the generation, so
    // a result still queued then is dropped and does not reach a destroyed controller.
    fetcher_.start(requestUrl_, [this](CaptchaFetchResult const& r) { downloadDone(r); });
}

// Only a failed transfer goes to downloadError and its retries. A body that arrived in full but
// can't be decoded ends the attempt here: the box says so, with no alert and no event, and
// downloadFailed_ stays false.
void State_Captcha_ViewController::downloadDone(CaptchaFetchResult const& result) {
    if (!result.downloaded) {
        downloadError(result.error);
        return;
    }
    downloading_ = false;
    progress_->hide();
    captchaImage_ = result.image;
    if (captchaImage_.isNull()) {
        SKYLET_LOG(QStringLiteral("The captcha image could not be decoded."));
        showImageUnavailable();
    } else {
        QPixmap const pixmap = QPixmap::fromImage(captchaImage_);
        // boundedTo gives the picture's own size back only if both sides fit the box. In a box of
        // 300 by 110, a picture of 200 by 80 is shown unscaled, while one of 400 by 100 shrinks to
        // 300 by 75; small pictures are not enlarged.
        imageView_->setPixmap(pixmap.size().boundedTo(imageView_->size()) == pixmap.size()
                                  ? pixmap
                                  : pixmap.scaled(imageView_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    imageView_->show();
}

// The picture's box says that there is no picture, rather than stay empty.
void State_Captcha_ViewController::showImageUnavailable() {
    imageView_->clear();
    imageView_->setWordWrap(true);
    imageView_->setMargin(12);
    imageView_->setText(L("CAPTCHA_IMAGE_UNAVAILABLE"));
    imageView_->show();
}

// With kMaxRetries at 3, failures one to three raise the count to 1, 2 and 3 and each starts the
// download again. The fourth makes it 4 and falls through to the report, so an address is
// requested at most four times in a round.
void State_Captcha_ViewController::downloadError(QString const& error) {
    errorCount_ += 1;
    if (errorCount_ <= kMaxRetries) {
        startDownloadCaptchaImage();
        return;
    }
    downloading_ = false;
    progress_->hide();
    showImageUnavailable();
    services_.bridge->reportUiReason(QStringLiteral("CAPTCHA_IMAGE_FAILURE"), false);
    SKYLET_LOG(QStringLiteral("Error downloading captcha image."));
    SKYLET_LOG(error);
    // The flags and the picture box are settled before the alert opens, so anything that looks at
    // the screen meanwhile sees the final state. The event is posted only once RunAlert has
    // returned.
    downloadFailed_ = true;
    Alert alert;
    alert.objectName = QStringLiteral("captchaServerErrorAlert");
    alert.title = L("CAPTCHA_HEADING");
    alert.text = alert.title;
    alert.message = captchaServerErrorMsg_;
    RunAlert(alert, view());
    PostScreenEvent(*services_.machine, poster_, Events::kCaptchaServerError);
}

void State_Captcha_ViewController::onConnectNow(QString const& answer, int type) {
    // Set before the event is posted, so a prompt raised in reply already finds it. The type
    // travels as its enum number, 1 for Image and 3 for Text.
    services_.settings->setCaptchaAnswered(true);
    PostScreenEvent(*services_.machine, poster_, Events::kCaptchaResponse,
                    QVariantMap{{QStringLiteral("response"), answer}, {QStringLiteral("type"), type}});
}

// Posts the event and nothing more: the answered flag and a running download are left as they are.
void State_Captcha_ViewController::onCancelCaptcha() {
    PostScreenEvent(*services_.machine, poster_, Events::kCaptchaCancel);
}

}  // namespace SkyletApp::Ui
