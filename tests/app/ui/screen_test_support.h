#pragma once
// What the screen tests share beyond the UI fixture: the services over the fixture's machine,
// bridge and settings, a scripted credentials dialog, and answering a modal message box.

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <QTimer>

#include "ui/screen_services.h"
#include "ui_fixture.h"

namespace SkyletAppTest {

// How the scripted credentials dialog ends.
enum class DialogOutcome { Ok, OkEmptied, Cancel, CloseBox };

class ScreenTest : public UiTest {
protected:
    ScreenTest() {
        SkyletApp::Ui::Timings().helpSlideMs = 0;
        // A state that passes the screens' events on, so the tests see them as posted.
        machine.setState(SkyletApp::AppState::Initialized);
        services.machine = &machine;
        services.bridge = &bridge;
        services.settings = &settings;
        services.runCredentialsDialog = [this] {
            ++dialogRuns;
            switch (dialogOutcome) {
                case DialogOutcome::Ok:
                    settings.setUsername(QStringLiteral("alice"));
                    settings.setPassword(QStringLiteral("secret"));
                    return true;
                case DialogOutcome::OkEmptied:
                    settings.setUsername(QString());
                    settings.setPassword(QString());
                    return true;
                case DialogOutcome::CloseBox:
                    return true;  // nothing stored, not a cancel
                case DialogOutcome::Cancel:
                    return false;
            }
            return false;
        };
        services.manualSoftwareUpdate = [this] { ++updateRuns; };
    }

    void SetSsid(QString const& ssid) {
        bridge.Set([ssid](RecordingBridge& b) { b.support.ssid = ssid; });
    }

    // Answers the next modal message boxes in turn, each with the button titled as `titles`
    // says, and records their informative texts.
    void AnswerMessageBoxes(QStringList titles) {
        auto* poll = new QTimer(qApp);
        poll->setInterval(20);
        auto last = std::make_shared<QPointer<QMessageBox>>();
        QObject::connect(poll, &QTimer::timeout, [poll, titles, last, this]() mutable {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box == last->data()) return;
            *last = box;
            // The explanation: under the first line, or in its place when there is none.
            alertTexts.append(box->informativeText().isEmpty() ? box->text() : box->informativeText());
            QString const title = titles.takeFirst();
            if (titles.isEmpty()) poll->deleteLater();
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == title) {
                    b->click();
                    return;
                }
            }
            box->reject();
        });
        poll->start();
    }

    SkyletApp::Ui::ScreenServices services;
    DialogOutcome dialogOutcome = DialogOutcome::Ok;
    int dialogRuns = 0;
    int updateRuns = 0;
    QStringList alertTexts;
};

}  // namespace SkyletAppTest
