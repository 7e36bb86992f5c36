#pragma once
// The operator-message dictionary (the user info of "AppEvent_BmsMessaging") built from the
// engine's raw records, and the two canned messages.
//
// Keys: "serverAvailable", "loginErrorResponse" (bool), "title", "msg" (text),
// "lenButtonOptions" (int), "buttonOptions" (list of maps: "label", "bmsAction", and "url" and
// "urlPostData" only when not empty), "lenLinkOptions" (int), "linkOptions" (list of maps:
// "label", "url"), "bmsCookie" (int).
//
// Engine texts are read within their fixed fields (never past them, whether or not they end in
// NUL); null texts read as empty; a negative count is 0. The message is UTF-8 when valid, else
// Windows-1252, so no byte sequence loses a message. Pure functions, safe from any thread.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

struct TalBmsButtonOption;
struct TalBmsLinkOption;

namespace SkyletApp {

// A fixed field of `size` bytes as UTF-8 text, up to its first NUL or its end.
QString FixedFieldText(char const* field, size_t size);
// A NUL-terminated engine text (null: empty) as UTF-8, or Windows-1252 when it is not UTF-8.
QString EngineMessageText(char const* text);

// Fills `dictionary` (which may already hold "serverAvailable", ...) from the records.
void FillOperatorMessage(QVariantMap& dictionary, char const* title, char const* message,
                         TalBmsButtonOption const* buttons, int buttonCount, TalBmsLinkOption const* links,
                         int linkCount, int cookie);

// The canned "offline pricing" message over `dictionary` (its "serverAvailable",
// "loginErrorResponse" and "bmsCookie" stay). `pricingPage` is the page cache's pricing file.
void MakeOfflinePricingMessage(QVariantMap& dictionary, QString const& pricingPage);
// The canned "device limit reached" message; `accountUrl` is the operator's account page.
void MakeDeviceLimitMessage(QVariantMap& dictionary, QString const& accountUrl);

// The engine's message for a device limit (with no title, buttons or links).
inline constexpr char kDeviceLimitMessage[] = "Maximum number of devices has been reached for this account";

}  // namespace SkyletApp
