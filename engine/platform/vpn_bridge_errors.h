#pragma once
// The exceptions of the VPN-client bridge (namespace vpnbridge). The bridge is its own boundary:
// its C++ callers catch these; nothing throws them past the engine's exported functions.

#include <exception>
#include <string>

namespace vpnbridge {

class Exception : public std::exception {
public:
    // The text of the failure.
    virtual std::string render() const = 0;
    char const* what() const noexcept override { return text_.c_str(); }

protected:
    void SetText(std::string text) { text_ = std::move(text); }

private:
    std::string text_;
};

// A failure of the bridge itself, with a fixed text.
class StrException : public Exception {
public:
    explicit StrException(std::string text) { SetText(std::move(text)); }
    std::string render() const override { return what(); }
};

// The Python error pending when it is made: fetched (and so cleared) once, at construction, and
// rendered as "Python exception: " followed by the error's type and value. Made only while the
// calling thread holds the interpreter lock (inside the bridge).
class PyException : public Exception {
public:
    PyException();
    std::string render() const override { return what(); }
};

}  // namespace vpnbridge
