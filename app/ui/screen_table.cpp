/*
 * Supplies one row for each tab, 0 to 16, with its class name and a factory for its screen. The
 * call without arguments gives rows that make placeholders; the call with services copies those
 * rows and replaces every factory, while indexes and class names stay as they were. Building a
 * table makes no screen: that happens when a factory is called.
 */
#include "ui/screen_table.h"

#include "ui/bms_url_view_controller.h"
#include "ui/bms_view_controller.h"
#include "ui/captcha_view_controller.h"
#include "ui/on_ask_prompt.h"
#include "ui/state_available_view_controller.h"
#include "ui/state_connect_failed_view_controller.h"
#include "ui/state_connecting_view_controller.h"
#include "ui/state_eula_view_controller.h"
#include "ui/state_free_wifi_terms_view_controller.h"
#include "ui/state_help_view_controller.h"
#include "ui/state_html_viewer_view_controller.h"
#include "ui/state_init_view_controller.h"
#include "ui/state_no_wifi_view_controller.h"
#include "ui/state_online_view_controller.h"
#include "ui/state_settings_view_controller.h"
#include "ui/state_view_base.h"
#include "ui/state_wifi_off_view_controller.h"

namespace SkyletApp::Ui {

PendingScreen::PendingScreen(QString const& className) : StateViewControllerBase(className, new StateViewBase()) {}

namespace {

// The name is a template argument, so each screen gets a plain function of its own and the row
// needs no captured state.
template <char const* Name>
std::unique_ptr<StateViewControllerBase> MakePending() {
    return std::make_unique<PendingScreen>(QString::fromLatin1(Name));
}

// These are named arrays because a string literal cannot be a template argument. Each row uses the
// same array for its class name and its placeholder, so the two cannot differ, and static storage
// keeps the row's bare pointer valid for the whole program.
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

// The table is built on the first call and then shared by reference. A row's position must equal
// its index, because the overload with services replaces factories by position: a row inserted in
// the middle would shift every later screen to the wrong tab.
std::vector<ScreenSpec> const& ScreenTable() {
    // The screens land one by one: each replaces its MakePending with its own factory.
    static std::vector<ScreenSpec> const table = {
        {0, kInit, MakePending<kInit>},
        {1, kTamselAvailable, MakePending<kTamselAvailable>},
        {2, kFreeAvailable, MakePending<kFreeAvailable>},
        {3, kOnline, MakePending<kOnline>},
        {4, kWifiOff, MakePending<kWifiOff>},
        {5, kNoWifi, MakePending<kNoWifi>},
        {6, kBms, MakePending<kBms>},
        {7, kBmsUrl, MakePending<kBmsUrl>},
        {8, kCaptcha, MakePending<kCaptcha>},
        {9, kSettings, MakePending<kSettings>},
        {10, kHelp, MakePending<kHelp>},
        {11, kConnecting, MakePending<kConnecting>},
        {12, kFreeWifiTerms, MakePending<kFreeWifiTerms>},
        {13, kEula, MakePending<kEula>},
        {14, kHtmlViewer, MakePending<kHtmlViewer>},
        {15, kFreeLoginOnAsk, MakePending<kFreeLoginOnAsk>},
        {16, kConnectFailed, MakePending<kConnectFailed>},
    };
    return table;
}

namespace {

// The index is not checked, so it must name an existing row, 0 to 16. The closure keeps its own
// copy of the services, callbacks included, so the caller's struct may go away; the objects its
// pointers refer to must still outlive the factory and its screens.
template <typename Screen>
void Use(std::vector<ScreenSpec>& table, int index, ScreenServices const& services) {
    table[size_t(index)].make = [services] { return std::make_unique<Screen>(services); };
}

}  // namespace

std::vector<ScreenSpec> ScreenTable(ScreenServices const& services) {
    // This is a copy, so the shared placeholder table stays unchanged and each call can bind
    // different services.
    std::vector<ScreenSpec> table = ScreenTable();
    Use<State_Init_ViewController>(table, 0, services);
    Use<State_TamselAvailable_ViewController>(table, 1, services);
    Use<State_FreeAvailable_ViewController>(table, 2, services);
    Use<State_Online_ViewController>(table, 3, services);
    Use<State_WifiOff_ViewController>(table, 4, services);
    Use<State_NoWifi_ViewController>(table, 5, services);
    // The two operator screens take only the state machine, so their closures hold this pointer
    // instead of all the services. It is dereferenced when a factory runs, not here, and must not
    // be null by then.
    StateMachine* const machine = services.machine;
    table[6].make = [machine] { return std::make_unique<State_BMS_ViewController>(*machine); };
    table[7].make = [machine] { return std::make_unique<State_BMS_URL_ViewController>(*machine); };
    Use<State_Captcha_ViewController>(table, 8, services);
    Use<State_Settings_ViewController>(table, 9, services);
    Use<State_Help_ViewController>(table, 10, services);
    Use<State_Connecting_ViewController>(table, 11, services);
    Use<State_FreeWifiTerms_ViewController>(table, 12, services);
    Use<State_Eula_ViewController>(table, 13, services);
    Use<State_HtmlViewer_ViewController>(table, 14, services);
    // The prompts themselves are made per ask; this page stands in the tab's place.
    table[15].make = [] { return std::make_unique<State_FreeLogin_OnAsk_ViewController>(); };
    Use<State_ConnectFailed_ViewController>(table, 16, services);
    return table;
}

}  // namespace SkyletApp::Ui
