/*
 * Empties a credential record in place, field by field.
 */
#include "interpreter/security_token.h"

namespace QV {

void SecurityToken::reset()
{
    name.Empty();
    user.Empty();
    password.Empty();
    prefix.Empty();
    realm.Empty();
    cert.Empty();
}

}  // namespace QV
