#pragma once
// The captcha screen: downloads the image whose address the engine reported, retries a failed
// download three times, offers a new puzzle, and posts the typed answer or a cancel. Whether the
// last answer was sent is kept in the settings ("captchaAnswered"), so the next prompt shows the
// invalid-code line.
//
// A new prompt or a new puzzle aborts the running download and starts over with a fresh failure
// count; a late answer to an older request changes nothing. After the fourth failure the engine
// is told ("CAPTCHA_IMAGE_FAILURE"), an alert shows, and "TalEvent_CaptchaServerError" follows.
// Image addresses go through the operator-URL policy (web addresses only).
//
// Threads: GUI thread only; downloads run on CaptchaImageFetcher's workers.

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>

#include "ui/captcha_image_fetcher.h"
#include "ui/event_poster.h"
#include "ui/screen_services.h"
#include "ui/state_view_controller_base.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace SkyletApp::Ui {

class State_Captcha_ViewController : public StateViewControllerBase {
    Q_OBJECT
public:
    enum CaptchaType { Image = 1, Text = 3 };
    static constexpr uint32_t kMaxRetries = 3;

    // `poster`: see event_poster.h.
    explicit State_Captcha_ViewController(ScreenServices const& services, EventPoster poster = {});
    ~State_Captcha_ViewController() override;

    // A new prompt (the container set the user info first).
    void refreshView() override;
    void displayNewPuzzle();
    void setCaptchaType(int type);
    int captchaType() const { return captchaType_; }
    void onConnectNow(QString const& answer, int type);
    void onCancelCaptcha();

    uint32_t errorCount() const { return errorCount_; }
    bool downloadFailed() const { return downloadFailed_; }
    bool isDownloading() const { return downloading_; }
    QImage captchaImage() const { return captchaImage_; }

    QWidget* imageCaptchaView() const { return imagePanel_; }
    QWidget* textCaptchaView() const { return textPanel_; }
    QLabel* textFieldImageError() const { return imageError_; }
    QLabel* imageViewCaptcha() const { return imageView_; }
    QProgressBar* imageDownloadProgress() const { return progress_; }
    QPushButton* btnDisplayNewPuzzle() const { return btnNewPuzzle_; }
    QLineEdit* textFieldImageResponse() const { return imageResponse_; }
    QPushButton* btnImageConnect() const { return btnImageConnect_; }
    QPushButton* btnImageCancel() const { return btnImageCancel_; }

private:
    void buildImagePanel();
    void buildTextPanel();
    void startDownloadCaptchaImage();
    void downloadDone(CaptchaFetchResult const& result);
    void downloadError(QString const& error);
    void showImageUnavailable();

    ScreenServices services_;
    EventPoster poster_;
    CaptchaImageFetcher fetcher_;
    QString requestUrl_;
    int captchaType_ = Image;
    uint32_t errorCount_ = 0;
    bool downloadFailed_ = false;
    bool downloading_ = false;
    QImage captchaImage_;
    QString captchaServerErrorMsg_;

    QWidget* imagePanel_ = nullptr;
    QWidget* textPanel_ = nullptr;
    QLabel* imageError_ = nullptr;
    QLabel* imageView_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* btnNewPuzzle_ = nullptr;
    QLineEdit* imageResponse_ = nullptr;
    QPushButton* btnImageConnect_ = nullptr;
    QPushButton* btnImageCancel_ = nullptr;
    QLineEdit* textResponse_ = nullptr;
};

}  // namespace SkyletApp::Ui
