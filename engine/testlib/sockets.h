#pragma once
// The IPv4 socket layer every test, test server and the library's HTTP client go through.
// Waits use poll(2) (never select: a descriptor past 1023 is fine) in short real slices
// measured on QV::CurrentClock(), so a test clock runs the 10 s and 30 s limits in
// milliseconds. Sends use MSG_NOSIGNAL: no SIGPIPE is ever raised and no handler installed.
//
// A SOCK is owned by whoever made it and used by one thread at a time, except that its closed
// flag is an atomic any thread may read. The local endpoint and the last local address are
// atomics; every function is safe from any thread.

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace Trevanta {

struct SOCK {
    sockaddr_in addr{};            // the peer
    int fd = -1;
    std::atomic<uint8_t> closed{0};  // a send or receive found the connection failed or closed
};

// A zeroed record for an accepted connection, filled by its server.
SOCK* CreateSOCK();
// Accepts one connection on `listenFd` (close-on-exec) as a record holding its descriptor and
// peer address; null when none was waiting, the accept failed or no record could be made (the
// connection is then closed).
SOCK* AcceptSOCK(int listenFd);

// Null, empty or "ALL...": any (0). A dotted IPv4 address is stored. Anything else stores any
// and returns -15.
int SetLocalEndpoint(const char* text);
uint32_t GetLocalEndpoint();
std::string GetLocalEndpointString();
// Binds `fd` to the local endpoint (port 0) when one is set: 1; 0 when none is set or it failed.
int BindToLocalEndpoint(int fd);

// New IPv4 socket of `type` (SOCK_STREAM, SOCK_DGRAM), bound to the local endpoint and
// `localPort` when forced, when an endpoint is set or when the port is not 0; null on failure.
// A stream socket given a port sets SO_REUSEADDR first (it is a listener).
SOCK* NewSocketAndBind(int type, int protocol, int localPort, bool forceBind);
SOCK* NewSocket(int type, int protocol, int localPort);
// Linux has no per-socket option: every send of this layer passes MSG_NOSIGNAL. Returns 1.
int SetNoSigPipe(int fd);
void CloseSocketOptShutdown(SOCK* sock, bool shutdownFirst);
void CloseSocket(SOCK* sock);
bool SocketHasClosed(const SOCK* sock);
// The local address of the last connect that succeeded (host order); 0 before any.
uint32_t GetLocalIPAddress();
// Back to "no connection made yet" (a test of what runs before the first connection).
void ForgetLocalIPAddress();
// The peer's address (host order); 0 when unknown.
uint32_t GetFarAddress(const SOCK* sock);
// Fills the peer address from `host` (text after ":" ignored; dotted texts are not resolved)
// and `port`. 1, or 0 after logging when the name does not resolve.
int fillAddr(const char* host, int port, SOCK* sock);

// How often a wait that takes an optional stop check asks it (library ms): the connect below and
// the HTTP client's reply wait.
constexpr int kStopCheckMs = 100;

// 1 connected, 0 time-out (or `stopped`, when given: asked every 100 ms of the wait), -1 failure.
// The socket is blocking again afterwards, except after an immediate failure.
int connectTimeOut(SOCK* sock, int seconds, int microseconds, const std::function<bool()>& stopped = {});
// How long TcpConnectGetRttSetBuffers waits for a connect.
constexpr int kTcpConnectSeconds = 10;
// Connects to host:port within kTcpConnectSeconds, or until `stopped` says so; the round-trip
// time (ms, at least 1; -1 on failure) goes to `rttOut`. Buffer sizes above 0 are applied first.
// Null on failure.
SOCK* TcpConnectGetRttSetBuffers(const char* host, int port, int* rttOut, int receiveBuffer, int sendBuffer,
                                 const std::function<bool()>& stopped = {});
SOCK* TcpConnectGetRtt(const char* host, int port, int* rttOut);
SOCK* TcpConnect(const char* host, int port);
// Connect time in ms (through the HTTP client's connect, so the proxy, when `viaHttp`); -1 on failure.
int MeasureRtt(const char* host, int port, bool viaHttp);

int SetSocketNonBlocking(int fd, bool on);
int SetNonBlocking(SOCK* sock, bool on);
int SetSocketBufferSize(int fd, int isSend, int size);
int SetSockBufferSize(SOCK* sock, int isSend, int size);
int SetSendBufferSize(SOCK* sock, int size);
int SetRecvBufferSize(SOCK* sock, int size);
int GetSocketBufferSize(int fd, int isSend);
int GetSendBufferSize(SOCK* sock);
int GetRecvBufferSize(SOCK* sock);
int GetSocketError(SOCK* sock);

// Waits up to `timeoutMs` of the engine clock: 1 ready, 0 time-out, -1 error.
int WaitForSocket(int fd, bool forWrite, int64_t timeoutMs);
int connectionReady(int fd, int seconds, int microseconds);
int connectionReadyForWrite(int fd, int seconds, int microseconds);
// 0 time-out, -1 failed wait or peer closed (0 bytes), else the bytes received.
int recvfromTimeOut(int fd, int seconds, int microseconds, void* buffer, int length, sockaddr_in* from,
                    socklen_t* fromLength);
int recvWithTimeOut(int fd, int seconds, int microseconds, void* buffer, int length);
// One receive; a negative result also marks the socket closed.
int ReceiveWithTimeout(SOCK* sock, int seconds, int microseconds, void* buffer, int length);
int FlushWithTimeout(SOCK* sock, int seconds, int microseconds, void* buffer, int length);
// Receives until `length` bytes arrived, each receive with the full time-out; returns the bytes.
int ReceiveBlockWithTimeout(SOCK* sock, int seconds, int microseconds, void* buffer, int length);
// Sends until all is sent, the time passed or the socket is closed; returns the bytes sent.
int SendWithTimeout(SOCK* sock, int seconds, int microseconds, const void* buffer, int length);
int SendToSock(SOCK* sock, const void* buffer, int length);
int TcpSendBuffer(SOCK* sock, const void* buffer, int length);
// Up to 65535 bytes of the shared payload from the rotating offset, with 100 ms; bytes sent.
int SendTcpSpeedData(SOCK* sock, int length);

// Datagram socket bound as NewSocketAndBind does; `host` (when given) and `port` become its
// peer (null when it does not resolve).
SOCK* UdpClientSocket(const char* host, int port, int localPort);
SOCK* UdpServerSocket(int localPort, const sockaddr_in* peer);
int UdpSendTo(int fd, const char* dottedAddress, int port, const void* buffer, int length);
int UdpSend(SOCK* sock, const char* dottedAddress, int port, const void* buffer, int length);
// Address and port in host order.
int udp_sendto(int fd, const void* buffer, int length, uint32_t address, int port);
// The sender's address and port (host order) come back through the pointers.
int udp_recvfrom(int fd, void* buffer, int length, uint32_t* address, int* port);

}  // namespace Trevanta
