#pragma once
// The credential record a host fills for a login script: which credential was asked for,
// and the user name, password, prefix, realm and certificate that belong to it.

#include "foundation/qv_string.h"

namespace QV {

class SecurityToken {
public:
    SecurityToken() = default;
    SecurityToken(const SecurityToken&) = default;
    SecurityToken& operator=(const SecurityToken&) = default;

    // Empties all six fields.
    void reset();

    QvString name;      // the credential asked for ("basic", a realm, ...)
    QvString user;
    QvString password;
    QvString prefix;
    QvString realm;
    QvString cert;
};

}  // namespace QV
