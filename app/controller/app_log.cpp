/*
 * Formats a message with its source position, writes it to the system log and hands the same line
 * to the sink, if one is set.
 */
#include "controller/app_log.h"

#include <syslog.h>

#include <mutex>

namespace SkyletApp {

namespace {

std::mutex g_sinkMu;
AppTraceSink g_sink;  // guarded by g_sinkMu

}  // namespace

void SetAppTraceSink(AppTraceSink sink) {
    std::lock_guard<std::mutex> lock(g_sinkMu);
    g_sink = std::move(sink);
}

QString AppLogLine(QString const& message, char const* file, int line) {
    QString name = QString::fromUtf8(file ? file : "");
    int const slash = name.lastIndexOf(QLatin1Char('/'));
    // "app/x.cpp" becomes "x.cpp"; a name without a slash stays whole.
    if (slash >= 0) name = name.mid(slash + 1);
    return QStringLiteral("%1 (%2:%3)").arg(message, name, QString::number(line));
}

void AppLog(QString const& message, char const* file, int line) {
    QString const text = AppLogLine(message, file, line);
    QByteArray const utf8 = text.toUtf8();
    syslog(LOG_INFO, "%s", utf8.constData());
    AppTraceSink sink;
    {
        // Only the copy is made under the lock, so a sink may log or replace itself without
        // deadlock.
        std::lock_guard<std::mutex> lock(g_sinkMu);
        sink = g_sink;
    }
    if (sink) sink(text);
}

}  // namespace SkyletApp
