#pragma once
// The application's own log lines: each goes to the system log and, once the engine bridge has
// installed its trace sink, into the engine's trace as "<message> (<file>:<line>)".
//
// Outside text (a key, an SSID, a server's message) is only ever an argument, never a format.
// Passwords are never logged. Safe from any thread.

#include <QString>

#include <functional>

namespace SkyletApp {

// Receives the finished line ("<message> (<file name>:<line>)"). Called on the logging thread.
using AppTraceSink = std::function<void(QString const& line)>;

// Installs the engine-trace sink (empty removes it). Lines logged before have gone to the
// system log only.
void SetAppTraceSink(AppTraceSink sink);

// `file` is a source path (only its last component is kept); `line` its line.
void AppLog(QString const& message, char const* file, int line);

// "<message> (<last path component of file>:<line>)".
QString AppLogLine(QString const& message, char const* file, int line);

}  // namespace SkyletApp

#define SKYLET_LOG(message) ::SkyletApp::AppLog((message), __FILE__, __LINE__)
