#pragma once
// The credentials dialog: the operator account's user name and password, entered or changed.
//
// OK is enabled exactly when both fields are filled or both are empty, and neither is longer than
// 255 UTF-8 bytes (the engine cannot take more); the rule holds from the moment the dialog
// opens, so OK on a stored name without a password cannot wipe the name. OK with both filled
// stores them; OK with both empty stores empty values and marks the account not activated.
// Cancel (or Escape) and the close box store nothing; only Cancel counts as cancelled.
//
// Threads: GUI thread only.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace SkyletApp {
class Settings;
}

namespace SkyletApp::Ui {

enum class CredentialsOutcome {
    Stored,     // OK: the fields' values were stored (or cleared)
    Cancelled,  // Cancel or Escape: nothing stored
    Closed,     // the close box: nothing stored, not a cancel
};

class EditUsernamePasswordWindowController : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxValueBytes = 255;

    // The fields start with the stored values of `settings`, which must outlive the dialog.
    explicit EditUsernamePasswordWindowController(Settings& settings, QWidget* parent = nullptr);

    // Shows the dialog centred on its parent and waits (in a modal loop) until it ends.
    CredentialsOutcome runModal();
    bool userCancelled() const { return userCancelled_; }

    QLineEdit* username() const { return username_; }
    QLineEdit* password() const { return password_; }
    QPushButton* btnOK() const { return btnOK_; }
    QPushButton* btnCancel() const { return btnCancel_; }

    void pressOk();
    void pressCancel();

    // The whole dialog in one call: the entry point of the screens that ask for credentials.
    static CredentialsOutcome run(QWidget* parent, Settings& settings);

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void controlTextDidChange();
    bool valuesAcceptable() const;

    Settings& settings_;
    QLabel* headingUsername_ = nullptr;
    QLabel* headingPwd_ = nullptr;
    QLabel* headingHint_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* btnOK_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    bool userCancelled_ = false;
    bool stored_ = false;
    bool closing_ = false;  // the close box, not Cancel, is ending the dialog
};

}  // namespace SkyletApp::Ui
