<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>Localized</name>
    <message>
        <source>ABOUT_TAMSEL_SKYLET</source>
        <translation>About Tamsel Skylet</translation>
    </message>
    <message>
        <source>ABOUT_COPYRIGHT</source>
        <translation>Copyright © Tamsel.</translation>
    </message>
    <message>
        <source>APPSTR_TAMSEL_APPNAME</source>
        <translation>Tamsel Skylet</translation>
    </message>
    <message>
        <source>APPSTR_TAMSEL_BACK</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>APPSTR_TAMSEL_CONFIRM</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>APPSTR_BUTTON_CANCEL</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>APPSTR_BUTTON_OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>APPSTR_CONNECT_NOW</source>
        <translation>Get online</translation>
    </message>
    <message>
        <source>APP_MENU_HOME</source>
        <translation>Home</translation>
    </message>
    <message>
        <source>APP_MENU_SETTINGS</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>APP_MENU_FAQ</source>
        <translation>FAQ</translation>
    </message>
    <message>
        <source>APP_MENU_SEARCH</source>
        <translation>Find hotspots</translation>
    </message>
    <message>
        <source>APP_MENU_SECURE_ME</source>
        <translation>Secure me</translation>
    </message>
    <message>
        <source>APP_MENU_LOG_OUT</source>
        <translation>Log out</translation>
    </message>
    <message>
        <source>APP_STATUS_BAR_CONNECTING</source>
        <translation>Connecting…</translation>
    </message>
    <message>
        <source>APP_STATUS_BAR_NOT_CONNECTED</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>APP_STATUS_BAR_NOT_ONLINE</source>
        <translation>Not online</translation>
    </message>
    <message>
        <source>APP_STATUS_BAR_ONLINE</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>APP_STATUS_BAR_WIFI_OFF</source>
        <translation>Wi-Fi is off</translation>
    </message>
    <message>
        <source>BMS_EXCEEDED_DEVICE_LIMIT_MESSAGE</source>
        <translation>The maximum number of devices for your account has been reached. Sign out on another device or update your account.</translation>
    </message>
    <message>
        <source>BMS_EXCEEDED_DEVICE_LIMIT_TITLE</source>
        <translation>Device limit reached</translation>
    </message>
    <message>
        <source>BMS_HEADING1</source>
        <translation>A message from your operator</translation>
    </message>
    <message>
        <source>BMS_HEADING2</source>
        <translation>Please choose how to continue.</translation>
    </message>
    <message>
        <source>BMS_OFFLINE_PRICING_CHART</source>
        <translation>See the prices</translation>
    </message>
    <message>
        <source>BMS_OFFLINE_PRICING_MESSAGE</source>
        <translation>This hotspot may charge for access. Do you want to connect?</translation>
    </message>
    <message>
        <source>BMS_OFFLINE_PRICING_TITLE</source>
        <translation>Access may be charged</translation>
    </message>
    <message>
        <source>BMS_UPDATE_MY_ACCOUNT</source>
        <translation>Update my account</translation>
    </message>
    <message>
        <source>BMS_URL_BACK</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>LOGOUT_ADVICE_BUSY</source>
        <translation>Wait until it has finished, then choose Log out again.</translation>
    </message>
    <message>
        <source>LOGOUT_ADVICE_NO_ADDRESS</source>
        <translation>Without one this app cannot end the session. To stop using the hotspot, disconnect from its Wi-Fi network.</translation>
    </message>
    <message>
        <source>LOGOUT_ADVICE_RETRY</source>
        <translation>Check that you are still connected to the hotspot&apos;s network, then choose Log out again.</translation>
    </message>
    <message>
        <source>LOGOUT_ERROR_NO_ADDRESS</source>
        <translation>no logout address is known for this session</translation>
    </message>
    <message>
        <source>LOGOUT_ERROR_PAGE</source>
        <translation>the hotspot&apos;s logout page could not be reached or did not confirm the log out</translation>
    </message>
    <message>
        <source>LOGOUT_FAILED_FMT</source>
        <translation>You were not logged out: %1 (error %2).</translation>
    </message>
    <message>
        <source>LOGOUT_FAILED_TITLE</source>
        <translation>Log out failed</translation>
    </message>
    <message>
        <source>TAL_ERROR_BAD_ARGUMENT</source>
        <translation>the request was refused</translation>
    </message>
    <message>
        <source>TAL_ERROR_BUSY</source>
        <translation>a connect or log out is already under way</translation>
    </message>
    <message>
        <source>TAL_ERROR_CANCELLED</source>
        <translation>it was cancelled</translation>
    </message>
    <message>
        <source>TAL_ERROR_GENERAL</source>
        <translation>the hotspot&apos;s script reported a failure</translation>
    </message>
    <message>
        <source>TAL_ERROR_NETWORK_NOT_RESPONDING</source>
        <translation>the network does not respond</translation>
    </message>
    <message>
        <source>TAL_ERROR_NOT_INITIALIZED</source>
        <translation>the connection engine is not running</translation>
    </message>
    <message>
        <source>TAL_ERROR_OTHER</source>
        <translation>the hotspot reported an error</translation>
    </message>
    <message>
        <source>TAL_ERROR_TIMED_OUT</source>
        <translation>the hotspot did not answer in time</translation>
    </message>
    <message>
        <source>TAMSEL_AVAILABLE_ACTION_TEXT</source>
        <translation>Connect to get online with your Tamsel account.</translation>
    </message>
    <message>
        <source>TAMSEL_AVAILABLE_BUTTON1_TEXT</source>
        <translation>Get online</translation>
    </message>
    <message>
        <source>TAMSEL_AVAILABLE_HEADING1</source>
        <translation>Tamsel hotspot available</translation>
    </message>
    <message>
        <source>TAMSEL_AVAILABLE_HEADING1_DESC_FMT</source>
        <translation>The hotspot %1 is in range.</translation>
    </message>
    <message>
        <source>TAMSEL_AVAILABLE_HEADING2</source>
        <translation>You can get online here.</translation>
    </message>
    <message>
        <source>CAPTCHA_CODE_PROMPT</source>
        <translation>Type the characters you see:</translation>
    </message>
    <message>
        <source>CAPTCHA_HEADING</source>
        <translation>Prove you are a person</translation>
    </message>
    <message>
        <source>CAPTCHA_IMAGE_CANT_READ_SYMBOLS</source>
        <translation>Can't read the symbols?</translation>
    </message>
    <message>
        <source>CAPTCHA_IMAGE_DISPLAY_NEW_PUZZLE</source>
        <translation>Show a new puzzle</translation>
    </message>
    <message>
        <source>CAPTCHA_INVALID_CODE</source>
        <translation>The code was not right. Please try again.</translation>
    </message>
    <message>
        <source>CAPTCHA_SERVER_MESSAGE</source>
        <translation>The hotspot asks for a code before you can log in.</translation>
    </message>
    <message>
        <source>CAPTCHA_TEXT_GO_TO_IMAGE</source>
        <translation>Back to the picture</translation>
    </message>
    <message>
        <source>CAPTCHA_TEXT_PROMPT</source>
        <translation>Answer the question:</translation>
    </message>
    <message>
        <source>CAPTCHA_IMAGE_UNAVAILABLE</source>
        <translation>The picture could not be shown. Try “Show a new puzzle” below.</translation>
    </message>
    <message>
        <source>CONNECTED_DID_YOU_KNOW</source>
        <translation>Did you know? Tamsel Skylet connects you automatically at thousands of hotspots.</translation>
    </message>
    <message>
        <source>CONNECTED_HEADING1</source>
        <translation>You are online</translation>
    </message>
    <message>
        <source>CONNECTED_HEADING1_DESC_FMT</source>
        <translation>Connected to %1.</translation>
    </message>
    <message>
        <source>CONNECTED_HEADING2</source>
        <translation>Enjoy your connection.</translation>
    </message>
    <message>
        <source>CONNECTING_ACTION_TEXT_1</source>
        <translation>Looking for hotspots…</translation>
    </message>
    <message>
        <source>CONNECTING_ACTION_TEXT_2</source>
        <translation>Joining the network…</translation>
    </message>
    <message>
        <source>CONNECTING_ACTION_TEXT_3</source>
        <translation>Logging in…</translation>
    </message>
    <message>
        <source>CONNECTING_ACTION_TEXT_4</source>
        <translation>Checking the connection…</translation>
    </message>
    <message>
        <source>CONNECTING_CANCELLING</source>
        <translation>Cancelling…</translation>
    </message>
    <message>
        <source>CONNECTING_HEADING1</source>
        <translation>Connecting</translation>
    </message>
    <message>
        <source>CONNECTING_HEADING2</source>
        <translation>One moment, please.</translation>
    </message>
    <message>
        <source>CONNECTING_PROGRESS_FMT</source>
        <translation>Joining %1…</translation>
    </message>
    <message>
        <source>CONNECT_FAILED_ACTION_TEXT</source>
        <translation>Please try again.</translation>
    </message>
    <message>
        <source>CONNECT_FAILED_BUTTON1_TEXT</source>
        <translation>Try again</translation>
    </message>
    <message>
        <source>CONNECT_FAILED_HEADING1</source>
        <translation>Connection failed</translation>
    </message>
    <message>
        <source>CONNECT_FAILED_HEADING1_DESC_FMT</source>
        <translation>Could not connect to %1.</translation>
    </message>
    <message>
        <source>CREDENTIALS_CAPTION</source>
        <translation>Your Tamsel account</translation>
    </message>
    <message>
        <source>CREDENTIALS_HINT</source>
        <translation>Enter the user name and password of your Tamsel account.</translation>
    </message>
    <message>
        <source>CREDENTIALS_PASSWORD</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>CREDENTIALS_USERNAME</source>
        <translation>User name:</translation>
    </message>
    <message>
        <source>EULA_BUTTON_AGREE</source>
        <translation>Agree</translation>
    </message>
    <message>
        <source>EULA_BUTTON_DISAGREE</source>
        <translation>Disagree</translation>
    </message>
    <message>
        <source>EULA_HEADING</source>
        <translation>Licence agreement</translation>
    </message>
    <message>
        <source>FREE_AVAILABLE_ACTION_TEXT</source>
        <translation>Connect to this free network.</translation>
    </message>
    <message>
        <source>FREE_AVAILABLE_BUTTON1_TEXT</source>
        <translation>Get online</translation>
    </message>
    <message>
        <source>FREE_AVAILABLE_HEADING1</source>
        <translation>Free Wi-Fi available</translation>
    </message>
    <message>
        <source>FREE_AVAILABLE_HEADING1_DESC_FMT</source>
        <translation>The free network %1 is in range.</translation>
    </message>
    <message>
        <source>FREE_AVAILABLE_HEADING2</source>
        <translation>No account needed.</translation>
    </message>
    <message>
        <source>FREE_TOS_ACCEPT</source>
        <translation>Accept</translation>
    </message>
    <message>
        <source>FREE_TOS_ALWAYS_ACCEPT</source>
        <translation>Always accept the terms of free networks</translation>
    </message>
    <message>
        <source>FREE_TOS_AUTO_CONNECT</source>
        <translation>Connect to free networks automatically</translation>
    </message>
    <message>
        <source>FREE_TOS_DECLINE</source>
        <translation>Decline</translation>
    </message>
    <message>
        <source>FREE_TOS_HEADING1</source>
        <translation>Terms of use</translation>
    </message>
    <message>
        <source>FREE_TOS_HEADING1_DESC_FMT</source>
        <translation>%1 asks you to accept its terms of use.</translation>
    </message>
    <message>
        <source>FREE_TOS_HTML</source>
        <translation>&lt;p&gt;This network is offered free of charge by its owner. By choosing Accept you agree to use it lawfully and fairly: no attacks on other users or systems, no sending of unsolicited mail, and no use that overloads the network.&lt;/p&gt;&lt;p&gt;The owner may limit the speed or the time of your session and may end it at any moment. Traffic on an open network can be seen by others: use encrypted connections for anything private.&lt;/p&gt;&lt;p&gt;Questions? See the &lt;a href="tamsel://faq"&gt;FAQ&lt;/a&gt; or the &lt;a href="tamsel://customer_agreement"&gt;customer agreement&lt;/a&gt;.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>INITIALIZING_MESSAGE</source>
        <translation>Starting…</translation>
    </message>
    <message>
        <source>NO_WIFI_ACTION_TEXT</source>
        <translation>Move closer to a hotspot or check your Wi-Fi.</translation>
    </message>
    <message>
        <source>NO_WIFI_HEADING1</source>
        <translation>No Wi-Fi network found</translation>
    </message>
    <message>
        <source>NO_WIFI_HEADING2</source>
        <translation>Nothing in range.</translation>
    </message>
    <message>
        <source>ON_ASK_CODE</source>
        <translation>Code:</translation>
    </message>
    <message>
        <source>ON_ASK_CONNECT</source>
        <translation>Get online</translation>
    </message>
    <message>
        <source>ON_ASK_HEADING1</source>
        <translation>The hotspot asks for a code</translation>
    </message>
    <message>
        <source>SETTINGS_ALWAYS_ACCEPT_TOS</source>
        <translation>Always accept the terms of free networks</translation>
    </message>
    <message>
        <source>SETTINGS_AUTOCONNECT_FREE</source>
        <translation>Connect to free networks automatically</translation>
    </message>
    <message>
        <source>SETTINGS_CURRENT_SSID</source>
        <translation>Current network:</translation>
    </message>
    <message>
        <source>SETTINGS_CUST_CARE_MESSAGE</source>
        <translation>Customer care may ask you for the version and directory details above.</translation>
    </message>
    <message>
        <source>SETTINGS_RESET_QUESTION</source>
        <translation>Resetting puts back the hotspot directory that came with Tamsel Skylet and drops the updates downloaded since; the next update brings them again. Do it when customer care asks you to.</translation>
    </message>
    <message>
        <source>SETTINGS_DIR_VERSION</source>
        <translation>Hotspot directory version:</translation>
    </message>
    <message>
        <source>SETTINGS_ENABLE_SOUNDS</source>
        <translation>Play sounds</translation>
    </message>
    <message>
        <source>SETTINGS_HOTSPOT_DIR_HEADING</source>
        <translation>Hotspot directory</translation>
    </message>
    <message>
        <source>SETTINGS_MY_ACCOUNTS_HEADING</source>
        <translation>My account</translation>
    </message>
    <message>
        <source>SETTINGS_NOTIFY_WIFI</source>
        <translation>Notify me of Wi-Fi networks</translation>
    </message>
    <message>
        <source>SETTINGS_RESET_HOTSPOT_BTN</source>
        <translation>Reset directory</translation>
    </message>
    <message>
        <source>SETTINGS_RESET_RESULT_NOT_DONE</source>
        <translation>The hotspot directory was not reset: Tamsel Skylet is connecting or updating. Try again when it has finished.</translation>
    </message>
    <message>
        <source>SETTINGS_RESET_RESULT_SUCCESS</source>
        <translation>The hotspot directory was reset.</translation>
    </message>
    <message>
        <source>SETTINGS_SOFTWARE_HEADING</source>
        <translation>Software</translation>
    </message>
    <message>
        <source>SETTINGS_SOFTWARE_VERSION</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>SETTINGS_UPDATE_HOTSPOT_BTN</source>
        <translation>Update directory</translation>
    </message>
    <message>
        <source>SETTINGS_UPDATE_SOFTWARE_BTN</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>SETTINGS_USERNAME</source>
        <translation>User name:</translation>
    </message>
    <message>
        <source>SETTINGS_NO_NETWORK</source>
        <translation>None</translation>
    </message>
    <message>
        <source>SETTINGS_NO_USERNAME</source>
        <translation>Enter your account</translation>
    </message>
    <message>
        <source>SOFTWARE_UPDATE_APPLY_BUTTON</source>
        <translation>Install now</translation>
    </message>
    <message>
        <source>SOFTWARE_UPDATE_APPLY_LATER_BUTTON</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>SOFTWARE_UPDATE_APPLY_MESSAGE</source>
        <translation>The update is ready. Install it now? Tamsel Skylet will restart.</translation>
    </message>
    <message>
        <source>SOFTWARE_UPDATE_APPLY_TITLE</source>
        <translation>Install the update</translation>
    </message>
    <message>
        <source>SOFTWARE_UPDATE_CHECK_MESSAGE</source>
        <translation>Checking for a newer version…</translation>
    </message>
    <message>
        <source>SOFTWARE_UPDATE_CHECK_TITLE</source>
        <translation>Software update</translation>
    </message>
    <message>
        <source>SOFTWARE_UPDATE_DOWNLOAD_BUTTON</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>SOFTWARE_UPDATE_DOWNLOAD_LATER_BUTTON</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>SOFTWARE_UPDATE_DOWNLOAD_MESSAGE</source>
        <translation>A newer version of Tamsel Skylet is available. Download it now?</translation>
    </message>
    <message>
        <source>SOFTWARE_UPDATE_DOWNLOAD_PROGRESS_MESSAGE</source>
        <translation>Downloading the update…</translation>
    </message>
    <message>
        <source>SOFTWARE_UPDATE_DOWNLOAD_PROGRESS_TITLE</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>SOFTWARE_UPDATE_DOWNLOAD_TITLE</source>
        <translation>Update available</translation>
    </message>
    <message>
        <source>SOFTWARE_UPDATE_FAIL_MESSAGE</source>
        <translation>The update could not be completed. Please try again later.</translation>
    </message>
    <message>
        <source>SOFTWARE_UPDATE_FAIL_TITLE</source>
        <translation>Update failed</translation>
    </message>
    <message>
        <source>SOFTWARE_UPDATE_NONE_MESSAGE</source>
        <translation>You have the latest version.</translation>
    </message>
    <message>
        <source>SOFTWARE_UPDATE_NONE_TITLE</source>
        <translation>No update</translation>
    </message>
    <message>
        <source>SYS_MENU_ABOUT</source>
        <translation>About Tamsel Skylet</translation>
    </message>
    <message>
        <source>SYS_MENU_ACCOUNT</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>SYS_MENU_CONNECT_NOW</source>
        <translation>Get online</translation>
    </message>
    <message>
        <source>SYS_MENU_CONTACT_US</source>
        <translation>Contact us</translation>
    </message>
    <message>
        <source>SYS_MENU_LOG_OFF</source>
        <translation>Log out</translation>
    </message>
    <message>
        <source>SYS_MENU_OPEN_SKYLET</source>
        <translation>Open Tamsel Skylet</translation>
    </message>
    <message>
        <source>SYS_MENU_QUIT</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>SYS_MENU_SEARCH</source>
        <translation>Find hotspots</translation>
    </message>
    <message>
        <source>SYS_MENU_STATUS_TAMSEL_AVAILABLE</source>
        <translation>Tamsel hotspot available</translation>
    </message>
    <message>
        <source>SYS_MENU_STATUS_FREE_AVAILABLE</source>
        <translation>Free Wi-Fi available</translation>
    </message>
    <message>
        <source>SYS_MENU_STATUS_ONLINE</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>SYS_MENU_STATUS_UNKNOWN</source>
        <translation>Status unknown</translation>
    </message>
    <message>
        <source>SYS_MENU_STATUS_WIFI_OFF</source>
        <translation>Wi-Fi is off</translation>
    </message>
    <message>
        <source>SYS_MENU_TURN_WIFI_ON</source>
        <translation>Turn Wi-Fi on</translation>
    </message>
    <message>
        <source>UPDATE_PROGRESS_MSG</source>
        <translation>Updating the hotspot directory…</translation>
    </message>
    <message>
        <source>UPDATE_PROGRESS_TITLE</source>
        <translation>Hotspot directory</translation>
    </message>
    <message>
        <source>UPDATE_RESULT_FAILURE</source>
        <translation>The hotspot directory could not be updated.</translation>
    </message>
    <message>
        <source>UPDATE_RESULT_SUCCESS</source>
        <translation>The hotspot directory is up to date.</translation>
    </message>
    <message>
        <source>UPDATE_RESULT_TITLE</source>
        <translation>Hotspot directory update</translation>
    </message>
    <message>
        <source>UPDATE_RESULT_UP_TO_DATE</source>
        <translation>The hotspot directory was already up to date.</translation>
    </message>
    <message>
        <source>WIFI_OFF_BUTTON1_TEXT</source>
        <translation>Turn Wi-Fi on</translation>
    </message>
    <message>
        <source>WIFI_OFF_HEADING1</source>
        <translation>Wi-Fi is off</translation>
    </message>
    <message>
        <source>WIFI_OFF_HEADING2</source>
        <translation>Turn it on to connect.</translation>
    </message>
    <message>
        <source>MINIGUI_ACTION_GET_ONLINE</source>
        <translation>Get online</translation>
    </message>
    <message>
        <source>MINIGUI_TITLE_TAMSEL_AVAILABLE</source>
        <translation>Tamsel hotspot available</translation>
    </message>
</context>
</TS>
