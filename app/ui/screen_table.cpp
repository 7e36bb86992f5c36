#include "ui/screen_table.h"

#include "ui/bms_url_view_controller.h"
#include "ui/bms_view_controller.h"
#include "ui/captcha_view_controller.h"
#include "ui/on_ask_prompt.h"
#include "ui/state_view_base.h"

namespace SkyletApp::Ui {

PendingScreen::PendingScreen(QString const& className) : StateViewControllerBase(className, new StateViewBase()) {}

namespace {

template <char const* Name>
std::unique_ptr<StateViewControllerBase> MakePending(ScreenContext const&) {
    return std::make_unique<PendingScreen>(QString::fromLatin1(Name));
}

constexpr char kInit[] = "State_Init_ViewController";
constexpr char kTamselAvailable[] = "State_TamselAvailable_ViewController";
constexpr char kFreeAvailable[] = "State_FreeAvailable_ViewController";
constexpr char kOnline[] = "State_Online_ViewController";
constexpr char kWifiOff[] = "State_WifiOff_ViewController";
constexpr char kNoWifi[] = "State_NoWifi_ViewController";
constexpr char kBms[] = "State_BMS_ViewController";
constexpr char kBmsUrl[] = "State_BMS_URL_ViewController";
constexpr char kCaptcha[] = "State_Captcha_ViewController";
constexpr char kSettings[] = "State_Settings_ViewController";
constexpr char kHelp[] = "State_Help_ViewController";
constexpr char kConnecting[] = "State_Connecting_ViewController";
constexpr char kFreeWifiTerms[] = "State_FreeWifiTerms_ViewController";
constexpr char kEula[] = "State_Eula_ViewController";
constexpr char kHtmlViewer[] = "State_HtmlViewer_ViewController";
constexpr char kFreeLoginOnAsk[] = "State_FreeLogin_OnAsk_ViewController";
constexpr char kConnectFailed[] = "State_ConnectFailed_ViewController";

}  // namespace

std::vector<ScreenSpec> const& ScreenTable() {
    // The screens land one by one: each replaces its MakePending with its own factory.
    static std::vector<ScreenSpec> const table = {
        {0, kInit, MakePending<kInit>},
        {1, kTamselAvailable, MakePending<kTamselAvailable>},
        {2, kFreeAvailable, MakePending<kFreeAvailable>},
        {3, kOnline, MakePending<kOnline>},
        {4, kWifiOff, MakePending<kWifiOff>},
        {5, kNoWifi, MakePending<kNoWifi>},
        {6, kBms, [](ScreenContext const& c) { return std::make_unique<State_BMS_ViewController>(c.machine); }},
        {7, kBmsUrl, [](ScreenContext const& c) { return std::make_unique<State_BMS_URL_ViewController>(c.machine); }},
        {8, kCaptcha, [](ScreenContext const& c) { return std::make_unique<State_Captcha_ViewController>(c); }},
        {9, kSettings, MakePending<kSettings>},
        {10, kHelp, MakePending<kHelp>},
        {11, kConnecting, MakePending<kConnecting>},
        {12, kFreeWifiTerms, MakePending<kFreeWifiTerms>},
        {13, kEula, MakePending<kEula>},
        {14, kHtmlViewer, MakePending<kHtmlViewer>},
        {15, kFreeLoginOnAsk, [](ScreenContext const&) { return std::make_unique<State_FreeLogin_OnAsk_ViewController>(); }},
        {16, kConnectFailed, MakePending<kConnectFailed>},
    };
    return table;
}

}  // namespace SkyletApp::Ui
