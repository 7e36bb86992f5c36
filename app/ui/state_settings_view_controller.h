#pragma once
// The account and settings screen: the stored user name (a button that opens the credentials
// dialog), four switches, the client version with the engine's configuration code, the current
// network and the hotspot directory's version, and the software update, directory update and
// directory reset buttons. A help panel slides in from the right to explain the two free-network
// switches.
//
// Each switch click first reports its UI reason to the engine, then stores the setting; the
// engine's automatic free connection then follows the two free-network switches.
//
// Threads: GUI thread only; the engine's start-up notice is handed to the GUI thread.

#include <QCheckBox>
#include <QMessageBox>
#include <QToolButton>

#include "ui/local_html_view.h"
#include "ui/mouse_down_text_field.h"
#include "ui/screen_fields.h"

class QPropertyAnimation;

namespace SkyletApp::Ui {

class State_Settings_ViewController : public ScreenBase, public MouseDownTextFieldDelegate {
    Q_OBJECT
public:
    explicit State_Settings_ViewController(ScreenServices services);
    ~State_Settings_ViewController() override;

    // Re-reads everything shown from the settings and the engine; the help panel goes out of sight.
    void refreshView() override;
    // The help panel's page (the free-network help, whatever the index).
    void refreshViewWithCode(int index) override;
    void loadHtml(QString const& name) override;

    void clickEditUsername();
    void setUsername();
    void clickEnableNotifications(bool on);
    void pressEnableSounds(bool on);
    void clickEnableFree(bool on);
    void enableAutoOpen(bool on);
    void clickAbout();
    void clickUpdateSoftware();
    void clickUpdateHotspots();
    void clickResetHotspots();
    void clickFreeAcceptHelp();
    void clickAutoConnectHelp();
    void slideInHelpView();
    void slideOutHelpView();
    void mouseDownTextFieldClicked(MouseDownTextField* field) override;

    QPushButton* changeUsername() const { return changeUsername_; }
    QCheckBox* enableNotifications() const { return enableNotifications_; }
    QCheckBox* enableSounds() const { return enableSounds_; }
    QCheckBox* enableFree() const { return enableFree_; }
    QCheckBox* enableAutoOpen() const { return enableAutoOpen_; }
    QToolButton* freeAcceptHelp() const { return freeAcceptHelp_; }
    QToolButton* autoConnectHelp() const { return autoConnectHelp_; }
    QLabel* softwareVersion() const { return softwareVersion_; }
    QLabel* currSSID() const { return currSSID_; }
    QLabel* directoryVersion() const { return directoryVersion_; }
    TamselButton* updateSoftwareBtn() const { return updateSoftwareBtn_; }
    TamselButton* updateHotspotsBtn() const { return updateHotspotsBtn_; }
    TamselButton* resetHotspotDirBtn() const { return resetHotspotDirBtn_; }
    StateViewBase* helpView() const { return helpView_; }
    LocalHtmlView* htmlViewer() const { return htmlViewer_; }
    MouseDownTextField* backButton() const { return backButton_; }

private:
    QLabel* heading(char const* objectName, char const* key, bool section);
    QCheckBox* makeSwitch(char const* objectName, char const* key, void (State_Settings_ViewController::*action)(bool));
    // Reports the switch's UI reason before anything is stored.
    void reportReason(bool on, char const* onReason, char const* offReason);
    void moveHelpView(int x);
    void slideHelpView(QPoint const& to);

    QLabel* softwareVersion_;
    QLabel* currSSID_;
    QLabel* directoryVersion_;
    QPushButton* changeUsername_;
    QCheckBox* enableNotifications_;
    QCheckBox* enableSounds_;
    QCheckBox* enableFree_;
    QCheckBox* enableAutoOpen_;
    QToolButton* freeAcceptHelp_;
    QToolButton* autoConnectHelp_;
    TamselButton* updateSoftwareBtn_;
    TamselButton* updateHotspotsBtn_;
    TamselButton* resetHotspotDirBtn_;
    StateViewBase* helpView_;
    LocalHtmlView* htmlViewer_;
    MouseDownTextField* backButton_;
    QPropertyAnimation* slide_;
    NotificationCenter::Token initToken_;
};

}  // namespace SkyletApp::Ui
