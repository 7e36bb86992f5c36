/*
 * Builds the whole dialog in the constructor, one centred column from the logo down to the legal
 * lines, and asks the engine bridge for its code there, once. The bridge is not kept, so a code
 * that changes while the box is open does not show. Closing the window goes through closeEvent,
 * which settles the result that exec() returns.
 */
#include "ui/about_box.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include "controller/localized.h"
#include "ui/app_version.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

AboutBoxWindowController::AboutBoxWindowController(EngineBridge& bridge, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBoxWindowController"));
    setWindowTitle(Localized::string(QStringLiteral("ABOUT_TAMSEL_SKYLET")));
    setFixedSize(360, 260);
    // Modal to its parent window alone: the tray icon's menu stays in reach while it is up.
    setWindowModality(Qt::WindowModal);
    setAutoFillBackground(true);
    QPalette p = palette();
    // The automatic fill paints with the palette's Window colour, so the white goes in there.
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    auto* logo = new QLabel(this);
    // Fitted inside 64 by 64 with its proportions kept: a picture of 128 by 96 would come out 64
    // by 48.
    logo->setPixmap(QPixmap(QStringLiteral(":/images/AppIcon.png")).scaled(64, 64, Qt::KeepAspectRatio,
                                                                            Qt::SmoothTransformation));
    logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo);
    auto* title = new QLabel(QStringLiteral("Tamsel Skylet"), this);
    title->setFont(StyleFont(QStringLiteral("Helvetica Bold"), 18));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    // Each call appends below the last, so the order of calls is the order on screen. Long texts
    // wrap within 320 pixels, the window's 360 less two margins of 20.
    auto makeLine = [this, layout](char const* name, QString const& text, int size) {
        auto* label = new QLabel(text, this);
        label->setObjectName(QString::fromLatin1(name));
        label->setFont(StyleFont(QStringLiteral("Lucida Grande"), size));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        layout->addWidget(label);
        return label;
    };
    // Set at load, then replaced by the line with the engine's code.
    versionInfo_ = makeLine("m_versionInfo",
                            QStringLiteral("%1 %2").arg(Localized::string(QStringLiteral("SETTINGS_SOFTWARE_VERSION")),
                                                        VersionText()),
                            12);
    versionInfo_->setText(VersionLine(bridge.supportInfo().sccCode));
    copyRight_ = makeLine("m_copyRight", Localized::string(QStringLiteral("ABOUT_COPYRIGHT")), 11);
    makeLine("m_allRightsReserved", QStringLiteral("All rights reserved."), 10);
    makeLine("m_protectByPatent", QStringLiteral("Protected by patents."), 10);
    makeLine("m_patentsPending", QStringLiteral("Other patents pending."), 10);
}

// QDialog's own handler would reject; this one replaces it, so exec() returns Accepted.
void AboutBoxWindowController::closeEvent(QCloseEvent* event) {
    // Closing ends the modal run, whichever way the window was closed.
    done(QDialog::Accepted);
    event->accept();
}

}  // namespace SkyletApp::Ui
