#pragma once
// The base of every screen's controller: it owns the screen's root view and receives the
// container's hooks. Every hook does nothing here; screens override the ones they need.
//
// Threads: GUI thread only, except userInfo, which is safe from any thread.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>

#include "controller/notification_center.h"

namespace SkyletApp::Ui {

class StateViewBase;

class StateViewControllerBase : public QObject {
    Q_OBJECT
public:
    // `className` names the screen (the container's table); `view` becomes the controller's.
    StateViewControllerBase(QString className, StateViewBase* view);
    ~StateViewControllerBase() override;

    QString className() const { return className_; }
    // The root view; owned by the controller until a container takes it as a page.
    StateViewBase* view() const { return view_; }

    // A screen that has not been built yet shows a bare root view.
    virtual bool isPending() const { return false; }

    // Hooks called by the container.
    virtual void refreshView() {}
    virtual void leaveView() {}
    virtual void refreshViewWithCode(int pageCode) {}
    virtual void refreshViewWithInfo(QVariantMap const& userInfo) {}
    virtual void updateLayout(Notification const& notification) {}
    virtual void loadHtml(QString const& url) {}

    QVariantMap userInfo() const;
    void setUserInfo(QVariantMap const& userInfo);

    bool drawFullRect() const { return drawFullRect_; }
    void setDrawFullRect(bool on) { drawFullRect_ = on; }

private:
    QString className_;
    StateViewBase* view_;  // deleted with the controller unless reparented into a container
    mutable std::mutex mu_;
    QVariantMap userInfo_;  // guarded by mu_
    bool drawFullRect_ = false;
};

}  // namespace SkyletApp::Ui
