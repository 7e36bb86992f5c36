#pragma once
// The usage-event reporter's source of the installation's registration number. Implemented by
// the connection manager; called on whichever thread sends the queued events.

#include "foundation/qv_string.h"

namespace TamselAppLayer {

class NurExEvents {
public:
    virtual ~NurExEvents() = default;
    // Fills in the registration number; empty while the installation has none.
    virtual void OnGetRegistration(QV::QvString& registration) = 0;
};

}  // namespace TamselAppLayer
