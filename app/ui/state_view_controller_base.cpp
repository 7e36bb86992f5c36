/*
 * Links a screen's root view and its controller in both directions, deletes the view if it never
 * gained a parent, and guards the user info with a mutex.
 */
#include "ui/state_view_controller_base.h"

#include "ui/state_view_base.h"

namespace SkyletApp::Ui {

StateViewControllerBase::StateViewControllerBase(QString className, StateViewBase* view)
    : className_(std::move(className)), view_(view) {
    // The view is used without a check, so `view` must not be null.
    view_->setStateViewController(this);
    view_->setObjectName(className_);
}

StateViewControllerBase::~StateViewControllerBase() {
    // A view still without a parent is the controller's alone.
    if (view_ != nullptr && view_->parent() == nullptr) delete view_;
}

QVariantMap StateViewControllerBase::userInfo() const {
    std::lock_guard<std::mutex> lock(mu_);
    return userInfo_;
}

void StateViewControllerBase::setUserInfo(QVariantMap const& userInfo) {
    std::lock_guard<std::mutex> lock(mu_);
    userInfo_ = userInfo;
}

}  // namespace SkyletApp::Ui
