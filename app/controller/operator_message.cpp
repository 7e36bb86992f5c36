/*
 * Converts the engine's C records into a QVariantMap that the GUI can show, and builds two
 * ready-made messages of the same shape. FillOperatorMessage reads the title and message through
 * EngineMessageText, which can fall back to other encodings, and the fixed fields of buttons and
 * links through FixedFieldText, which is UTF-8 only. The ready-made messages take their texts from
 * Localized, so the translations should be installed before they are built. Each function writes
 * its own keys and leaves the other entries of the map alone.
 */
#include "controller/operator_message.h"

#include <QStringDecoder>
#include <QUrl>
#include <QVariantList>

#include <cstring>

#include "applayer/tal_bms_options.h"
#include "controller/localized.h"

namespace SkyletApp {

QString FixedFieldText(char const* field, size_t size) {
    if (field == nullptr) return {};
    // strnlen stops at the field's size, so a 4-byte field filled with "abcd" and no NUL gives
    // four characters and nothing beyond them is read.
    return QString::fromUtf8(field, qsizetype(strnlen(field, size)));
}

QString EngineMessageText(char const* text) {
    if (text == nullptr) return {};
    QByteArray const bytes(text);
    // Stateless makes a sequence cut off at the end an error instead of holding it for a next
    // call. The bytes 43 61 66 E9 therefore fail here, as E9 opens a longer sequence, and
    // Windows-1252 then reads them as "Café".
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    if (!utf8.hasError()) return decoded;
    // Looked up by name, this codec depends on how Qt was built, hence the isValid() test before
    // it is used.
    QStringDecoder legacy("windows-1252");
    if (legacy.isValid()) {
        decoded = legacy.decode(bytes);
        if (!legacy.hasError()) return decoded;
    }
    // Windows-1252 leaves five bytes unassigned; take every byte as its Latin-1 character
    // rather than lose the message.
    return QString::fromLatin1(bytes);
}

void FillOperatorMessage(QVariantMap& dictionary, char const* title, char const* message,
                         TalBmsButtonOption const* buttons, int buttonCount, TalBmsLinkOption const* links,
                         int linkCount, int cookie) {
    // A null array forces its count to 0, so the loops never touch it and the stored length agrees
    // with what was read.
    if (buttons == nullptr || buttonCount < 0) buttonCount = 0;
    if (links == nullptr || linkCount < 0) linkCount = 0;
    dictionary[QStringLiteral("title")] = EngineMessageText(title);
    dictionary[QStringLiteral("msg")] = EngineMessageText(message);
    dictionary[QStringLiteral("bmsCookie")] = cookie;
    // The length is written even when it is 0, while the list is written only when there is
    // something in it.
    dictionary[QStringLiteral("lenButtonOptions")] = buttonCount;
    if (buttonCount > 0) {
        QVariantList list;
        for (int i = 0; i < buttonCount; ++i) {
            TalBmsButtonOption const& b = buttons[i];
            QVariantMap entry;
            entry[QStringLiteral("label")] = FixedFieldText(b.label, sizeof b.label);
            entry[QStringLiteral("bmsAction")] = int(b.action);
            QString const url = FixedFieldText(b.url, sizeof b.url);
            QString const postData = FixedFieldText(b.postData, sizeof b.postData);
            if (!url.isEmpty()) entry[QStringLiteral("url")] = url;
            if (!postData.isEmpty()) entry[QStringLiteral("urlPostData")] = postData;
            list.append(entry);
        }
        dictionary[QStringLiteral("buttonOptions")] = list;
    }
    dictionary[QStringLiteral("lenLinkOptions")] = linkCount;
    if (linkCount > 0) {
        QVariantList list;
        for (int i = 0; i < linkCount; ++i) {
            TalBmsLinkOption const& l = links[i];
            list.append(QVariantMap{{QStringLiteral("label"), FixedFieldText(l.label, sizeof l.label)},
                                    {QStringLiteral("url"), FixedFieldText(l.url, sizeof l.url)}});
        }
        dictionary[QStringLiteral("linkOptions")] = list;
    }
}

namespace {

QVariantMap Button(char const* labelKey, int action) {
    return {{QStringLiteral("label"), Localized::string(QString::fromLatin1(labelKey))},
            {QStringLiteral("bmsAction"), action}};
}

}  // namespace

void MakeOfflinePricingMessage(QVariantMap& dictionary, QString const& pricingPage) {
    dictionary[QStringLiteral("title")] = Localized::string(QStringLiteral("BMS_OFFLINE_PRICING_TITLE"));
    dictionary[QStringLiteral("msg")] = Localized::string(QStringLiteral("BMS_OFFLINE_PRICING_MESSAGE"));
    dictionary[QStringLiteral("buttonOptions")] =
        QVariantList{Button("APPSTR_BUTTON_CANCEL", TalBmsActionCancel), Button("APPSTR_TAMSEL_CONFIRM", TalBmsActionLogin)};
    dictionary[QStringLiteral("lenButtonOptions")] = 2;
    dictionary[QStringLiteral("linkOptions")] = QVariantList{
        QVariantMap{{QStringLiteral("label"), Localized::string(QStringLiteral("BMS_OFFLINE_PRICING_CHART"))},
                    {QStringLiteral("url"), QUrl::fromLocalFile(pricingPage).toString()}}};
    dictionary[QStringLiteral("lenLinkOptions")] = 1;
}

// The single OK button carries the same action as Cancel in the offline pricing message.
// `accountUrl` goes in unchanged, so it must already be a complete URL.
void MakeDeviceLimitMessage(QVariantMap& dictionary, QString const& accountUrl) {
    dictionary[QStringLiteral("title")] = Localized::string(QStringLiteral("BMS_EXCEEDED_DEVICE_LIMIT_TITLE"));
    dictionary[QStringLiteral("msg")] = Localized::string(QStringLiteral("BMS_EXCEEDED_DEVICE_LIMIT_MESSAGE"));
    dictionary[QStringLiteral("buttonOptions")] = QVariantList{Button("APPSTR_BUTTON_OK", TalBmsActionCancel)};
    dictionary[QStringLiteral("lenButtonOptions")] = 1;
    dictionary[QStringLiteral("linkOptions")] = QVariantList{
        QVariantMap{{QStringLiteral("label"), Localized::string(QStringLiteral("BMS_UPDATE_MY_ACCOUNT"))},
                    {QStringLiteral("url"), accountUrl}}};
    dictionary[QStringLiteral("lenLinkOptions")] = 1;
}

}  // namespace SkyletApp
