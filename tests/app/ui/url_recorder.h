#pragma once
// Takes the place of the browser for http and https while it lives: the addresses the code asks
// the browser to open are recorded, and no browser ever opens. Compiled once for every
// user-interface test program (it is their only class that needs moc).

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <mutex>

namespace SkyletAppTest {

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder();
    ~UrlRecorder() override;
    QStringList opened();

public Q_SLOTS:
    void open(QUrl const& url);

private:
    std::mutex mu_;
    QStringList opened_;  // guarded by mu_
};

}  // namespace SkyletAppTest
