#pragma once
// A loopback port kept from the rest of the machine for the object's life, for a server the test
// starts on it later: a port closed again and named afterwards can meanwhile go to another test's
// server or to an outgoing connection.

#include <cstdint>

namespace QVTest {

class HeldPort {
public:
    // SOCK_STREAM: bound with SO_REUSEADDR and never listening, so connections are refused and no
    // other bind nor connect gets the port, while a server that sets SO_REUSEADDR too (as the
    // satellite's listeners do) can still listen on it, and again after closing.
    // SOCK_DGRAM: held as well, but a datagram server shares its port with nobody: Release() it
    // just before the server binds.
    explicit HeldPort(int type);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    // The port, 0 when none could be had.
    uint16_t Port() const { return port_; }
    // Gives the port up (the number stays readable).
    void Release();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace QVTest
