/*
 * Lets the user edit the stored user name and password in a modal dialog and reports how it ended.
 * Each edit re-checks the values and enables or disables OK; pressOk writes them to the settings,
 * or clears the account when both are empty. The flags stored_, userCancelled_ and closing_ carry
 * the way out from the handlers to runModal, which turns them into the outcome.
 */
#include "ui/credentials_dialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "controller/app_log.h"
#include "controller/localized.h"
#include "controller/settings.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

namespace {

QLabel* Heading(QString const& key, QWidget* parent, char const* name) {
    auto* label = new QLabel(Localized::string(key), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

EditUsernamePasswordWindowController::EditUsernamePasswordWindowController(Settings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
    setObjectName(QStringLiteral("theWindow"));
    setWindowTitle(Localized::string(QStringLiteral("CREDENTIALS_CAPTION")));
    // Modal to the window that opened it alone: the tray icon's menu stays in reach.
    setWindowModality(Qt::WindowModal);
    setFont(StyleFont(QStringLiteral("Lucida Grande"), 13));

    headingUsername_ = Heading(QStringLiteral("CREDENTIALS_USERNAME"), this, "headingUsername");
    headingPwd_ = Heading(QStringLiteral("CREDENTIALS_PASSWORD"), this, "headingPwd");
    headingHint_ = Heading(QStringLiteral("CREDENTIALS_HINT"), this, "headingHint");
    headingHint_->setWordWrap(true);
    headingHint_->setFont(StyleFont(QStringLiteral("Lucida Grande"), 11));

    username_ = new QLineEdit(this);
    username_->setObjectName(QStringLiteral("username"));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    // Both fields are filled before textChanged is connected, so the constructor's last line has
    // to run the check once itself to give OK its first state.
    username_->setText(settings_.copyUsername().value_or(QString()));
    password_->setText(settings_.copyPassword().value_or(QString()));

    // Qt reads a single & in a button's text as a shortcut mark and does not draw it; doubled, it
    // appears as one plain &.
    btnOK_ = new QPushButton(Localized::string(QStringLiteral("APPSTR_BUTTON_OK")).replace(QLatin1Char('&'), QStringLiteral("&&")), this);
    btnOK_->setObjectName(QStringLiteral("btnOK"));
    btnOK_->setDefault(true);
    btnCancel_ = new QPushButton(Localized::string(QStringLiteral("APPSTR_BUTTON_CANCEL")).replace(QLatin1Char('&'), QStringLiteral("&&")), this);
    btnCancel_->setObjectName(QStringLiteral("btnCancel"));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(20, 20, 20, 16);
    grid->setHorizontalSpacing(12);
    grid->addWidget(headingUsername_, 0, 0);
    grid->addWidget(username_, 0, 1);
    grid->addWidget(headingPwd_, 1, 0);
    grid->addWidget(password_, 1, 1);
    grid->addWidget(headingHint_, 2, 0, 1, 2);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(btnCancel_);
    buttons->addWidget(btnOK_);
    grid->addLayout(buttons, 3, 0, 1, 2);
    grid->setColumnMinimumWidth(1, 240);

    connect(username_, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
    connect(password_, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
    connect(btnOK_, &QPushButton::clicked, this, [this] { pressOk(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { pressCancel(); });
    controlTextDidChange();
}

// Either both values are given or neither is; a name without a password is refused. The limit
// counts UTF-8 bytes, not characters, so an "é" uses up two of them.
bool EditUsernamePasswordWindowController::valuesAcceptable() const {
    QString const name = username_->text();
    QString const pwd = password_->text();
    if (name.toUtf8().size() > kMaxValueBytes || pwd.toUtf8().size() > kMaxValueBytes) return false;
    return name.isEmpty() == pwd.isEmpty();
}

void EditUsernamePasswordWindowController::controlTextDidChange() { btnOK_->setEnabled(valuesAcceptable()); }

void EditUsernamePasswordWindowController::pressOk() {
    // Enter reaches here through the default button only while it is enabled; a direct call
    // still obeys the rule.
    if (!valuesAcceptable()) return;
    userCancelled_ = false;
    QString const name = username_->text();
    QString const pwd = password_->text();
    bool ok = true;
    if (!name.isEmpty() && !pwd.isEmpty()) {
        ok = settings_.setUsername(name) && settings_.setPassword(pwd);
    } else {
        // The check above lets through two filled values or two empty ones, so this branch means
        // both are empty: the account is deactivated and its stored values are replaced with null
        // strings.
        settings_.setActivated(false);
        ok = settings_.setUsername(QString()) && settings_.setPassword(QString());
    }
    if (!ok) SKYLET_LOG(QStringLiteral("The credential store refused the account's new values"));
    // Records that OK was carried out. A refusal by the store is only logged, and the dialog
    // closes either way.
    stored_ = true;
    accept();
}

void EditUsernamePasswordWindowController::pressCancel() {
    userCancelled_ = true;
    // Calls the base class by name, because the override of reject() would call pressCancel again
    // and recurse without end.
    QDialog::reject();
}

// QDialog calls this for Escape and also while the window is being closed. Escape counts as
// pressing Cancel; during a close, closing_ is set and userCancelled_ stays false, so the outcome
// is Closed.
void EditUsernamePasswordWindowController::reject() {
    if (closing_) {
        QDialog::reject();
        return;
    }
    pressCancel();
}

void EditUsernamePasswordWindowController::closeEvent(QCloseEvent* event) {
    // The base handler calls reject() before it returns, so the flag must be up around that call
    // and down again afterwards, or a later Escape would be taken for a close.
    closing_ = true;
    QDialog::closeEvent(event);
    closing_ = false;
}

CredentialsOutcome EditUsernamePasswordWindowController::runModal() {
    // Both flags are reset so that a second run of the same dialog doesn't report the outcome of
    // the first.
    userCancelled_ = false;
    stored_ = false;
    exec();
    if (stored_) return CredentialsOutcome::Stored;
    return userCancelled_ ? CredentialsOutcome::Cancelled : CredentialsOutcome::Closed;
}

CredentialsOutcome EditUsernamePasswordWindowController::run(QWidget* parent, Settings& settings) {
    EditUsernamePasswordWindowController dialog(settings, parent);
    return dialog.runModal();
}

}  // namespace SkyletApp::Ui
