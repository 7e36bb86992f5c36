#pragma once
// OfferedNetworkName: the SSID of the best candidate of the last network enumeration, the network
// the application offers on its "in range" screens. Before the card is associated it is the only
// name the application can show; the connected network's name comes with the support
// information.
//
// Threads: written on the engine thread after each enumeration and cleared when the engine
// stops; read from any thread. It has a lock of its own, held only while the text is copied, so
// a reader (the application's GUI thread) never waits behind a login, a check or a scan.

#include <mutex>

#include "applayer/tal_api.h"
#include "foundation/qv_string.h"

namespace TamselAppLayer {

class OfferedNetworkName {
public:
    // `ssid` empty: nothing is offered.
    void Set(QV::QvString const& ssid);
    void Clear() { Set(QV::QvString()); }
    QV::QvString Get() const;

    // Copies the name with its NUL into the caller's buffer of *length bytes; *length comes back
    // as the bytes the name needs (0 when nothing is offered). 0; 2 for a null length; 12 when
    // the name does not fit (the buffer is left as it was).
    TalErrors CopyTo(char* buffer, int* length) const;

private:
    mutable std::mutex mu_;
    QV::QvString ssid_;  // guarded by mu_
};

}  // namespace TamselAppLayer
