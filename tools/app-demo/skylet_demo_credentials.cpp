// skylet-demo-credentials: stores the demo account in the user's secret service, where the
// application reads it. The user name and the password come as two lines on standard input
// (never on a command line). For scripts/app-demo.sh, which runs it in a throw-away keyring.

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

#include "controller/settings.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string user, password;
    if (!std::getline(std::cin, user) || !std::getline(std::cin, password) || user.empty()) {
        std::fputs("skylet-demo-credentials: expects the user name and the password as two lines on stdin\n", stderr);
        return 2;
    }
    SkyletApp::Settings& settings = SkyletApp::Settings::shared();
    if (!settings.setUsername(QString::fromStdString(user)) || !settings.setPassword(QString::fromStdString(password))) {
        std::fputs("skylet-demo-credentials: the secret service refused the account\n", stderr);
        return 1;
    }
    return 0;
}
