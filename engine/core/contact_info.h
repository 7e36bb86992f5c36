/*
 * Keeps six independent strings behind virtual getters and setters, so a subclass can replace any
 * accessor; text is stored as given, with no format check or cross-field rule.
 */
#pragma once
// Tamsel::ContactInfo: the postal and phone contact of a hotspot location. A plain value; one
// thread at a time.

#include "foundation/qv_string.h"

namespace Tamsel {

class ContactInfo {
public:
    ContactInfo() = default;
    // Copying through a base reference takes only these six strings, not what a subclass adds.
    ContactInfo(ContactInfo const&) = default;
    ContactInfo& operator=(ContactInfo const&) = default;
    // Lets a subclass be deleted through a base pointer; declaring it also leaves the class
    // without implicit moves, so moving one copies.
    virtual ~ContactInfo() = default;

    virtual QV::QvString GetAddress() const { return address_; }
    virtual QV::QvString GetCity() const { return city_; }
    virtual QV::QvString GetState() const { return state_; }
    virtual QV::QvString GetZip() const { return zip_; }
    virtual QV::QvString GetCountry() const { return country_; }
    virtual QV::QvString GetPhone() const { return phone_; }
    virtual void SetAddress(QV::QvString const& value) { address_ = value; }
    virtual void SetCity(QV::QvString const& value) { city_ = value; }
    virtual void SetState(QV::QvString const& value) { state_ = value; }
    virtual void SetZip(QV::QvString const& value) { zip_ = value; }
    virtual void SetCountry(QV::QvString const& value) { country_ = value; }
    virtual void SetPhone(QV::QvString const& value) { phone_ = value; }

private:
    QV::QvString address_;
    QV::QvString city_;
    QV::QvString state_;
    QV::QvString zip_;
    QV::QvString country_;
    QV::QvString phone_;
};

}  // namespace Tamsel
