#pragma once
// The about box: title, version with the engine's SCC code, copyright and the legal lines. Run
// modally (exec), modal to its parent window alone (the tray icon's menu stays in reach); closing
// it ends the run.
//
// Threads: GUI thread only.

#include <QDialog>
#include <QLabel>

#include "controller/engine_bridge.h"

namespace SkyletApp::Ui {

class AboutBoxWindowController : public QDialog {
    Q_OBJECT
public:
    explicit AboutBoxWindowController(EngineBridge& bridge, QWidget* parent = nullptr);

    QLabel* copyRight() const { return copyRight_; }
    QLabel* versionInfo() const { return versionInfo_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* copyRight_;
    QLabel* versionInfo_;
};

}  // namespace SkyletApp::Ui
