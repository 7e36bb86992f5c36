#ifndef TAMSEL_TAL_API_H
#define TAMSEL_TAL_API_H
/*
 * The connection manager's exported C interface: the `Tal` functions of the shared engine
 * library. Every function forwards to the one process-wide connection manager; all checks
 * (initialised, busy, bad argument) are made there.
 *
 * Lifetime: the connection manager exists for the whole life of the library. TalInitialize
 * starts it (settings, engine core, threads), TalUninitialize stops it and joins its threads.
 * Before TalInitialize has succeeded every operation that needs the engine answers
 * TalErrorNotInitialized (8); TalEnableFeature for features 0 to 2 works at any time (the
 * switch is kept and saved once the settings file is loaded), and tracing (3) switched before
 * TalInitialize is set by the engine core before it opens its trace log, so start-up is traced.
 *
 * Threads: any function may be called from any thread, except that TalInitialize and
 * TalUninitialize must not overlap each other. Operations never block on network work: they
 * check, queue and return; results arrive through completion callbacks on the callbacks
 * thread (in posting order). The credentials, operator-message and captcha callbacks are
 * called synchronously on the thread that needs them. TalUninitialize must not be called from
 * inside a callback.
 *
 * Ownership: the caller owns the init record, every buffer the engine copies text into and
 * every record a getter fills. Texts and records handed to a callback are valid only during
 * the callback. A text that does not fit the caller's buffer gives TalErrorBufferTooSmall (12)
 * with the needed size (including the NUL) written back.
 */

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define TAL_EXPORT __attribute__((visibility("default")))
#else
#define TAL_EXPORT
#endif

/* The enumerations are 32-bit in C and C++ alike; in C++ they carry that base so that every
 * 32-bit value (a combined network-type mask, a feature number the caller made up) is a valid
 * value of the type. */
#ifdef __cplusplus
#define TAL_ENUM(name) enum name : int32_t
#else
#define TAL_ENUM(name) enum name
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every Tal operation and completion callback. Engine-core results are translated
 * by a fixed table; a value the caller does not know is a failure. */
typedef TAL_ENUM(TalErrors) {
    TalErrorSuccess = 0,
    TalErrorGeneral = 1,
    TalErrorBadArgument = 2,
    TalErrorRadioStateRefused = 4,  /* the adapter cannot switch the radio now */
    TalErrorBusy = 5,               /* the engine thread is connecting or disconnecting */
    TalErrorCancelled = 6,
    TalErrorTimedOut = 7,           /* the connect time budget ran out */
    TalErrorNotInitialized = 8,
    TalErrorAccessRejected = 9,
    TalErrorAuthenticationGateway = 10,
    TalErrorUpdate12 = 11,
    TalErrorBufferTooSmall = 12,
    TalErrorRadioOff = 13,
    TalErrorMessageShown = 14,      /* an operator message waits for the user's answer */
    TalErrorBmsCookie = 15,         /* continuation with a cookie that is not the current one */
    TalErrorClickThroughSucceeded = 16,
    TalErrorClickThroughFailed = 17,
    TalErrorNetworkNotResponding = 18,
    TalErrorExcludedXml = 19,
    TalErrorExcludedIpDns = 20,
    TalErrorWrongNetworkType = 21,
    TalErrorNoCredentials = 22,
    TalErrorProbeNegative = 23,
    TalErrorExcludedSsid = 24,
    TalErrorExcludedBssid = 25,
    TalErrorReplyCode103 = 26,
    TalErrorReplyCode = 27,
    TalErrorReplyCode301 = 28,
    TalErrorReplyCode302 = 29,
    TalErrorScriptCode163 = 30,
    TalErrorCaptchaRequired = 31,
    TalErrorScriptCode165 = 32,
    TalErrorCaptchaCookie = 33,     /* also script code -166 */
    TalErrorUserInputRequired = 34
} TalErrors;

typedef TAL_ENUM(TalNetworkStatus) {
    TalNetworkStatusUnknown = 0,
    TalOnline = 1,
    TalTamselOnline = 2,
    TalOffline = 3,
    TalTamselOffline = 4,  /* offline, an operator network is available */
    TalWifiOff = 5
} TalNetworkStatus;

/* A bit mask: a request may combine bits, a single network has one. */
typedef TAL_ENUM(TalNetworkType) {
    TalNetworkTamsel = 1,
    TalNetworkTamselProbe = 2,
    TalNetworkFree = 4,
    TalNetworkUnknown = 8,
    TalNetworkNone = 16
} TalNetworkType;

typedef TAL_ENUM(TalFeature) {
    TalFeatureFreeNetworks = 0,
    TalFeatureServerMessages = 1,
    TalFeatureAutoConnect = 2,
    TalFeatureTracing = 3
} TalFeature;

typedef TAL_ENUM(TalCaptchaTypes) {
    TalCaptchaNone = 0,
    TalCaptchaGraphic = 1,
    TalCaptchaAudio = 2,
    TalCaptchaText = 3
} TalCaptchaTypes;

/* Read only during TalInitialize; every text is copied. */
typedef struct TalInit {
    const char* DataPath;               /* data folder of every engine file, ending in "/" */
    const char* ClientSoftwareVersion;  /* at most 32 characters */
    const char* DeviceName;             /* the engine core's device id */
    const char* AppName;
    const char* LangCode;               /* language of the user interface */
    const char* Locale;                 /* the engine core's language */
} TalInit;

/* Filled by TalGetSupportInfo: NUL-terminated fixed fields, no gaps, then one int. */
typedef struct TalSupportInfo {
    char ssid[33];
    char ipAddress[16];
    char gatewayIpAddress[16];
    char clientMacAddress[18];
    char apMacAddress[18];
    char configVersion[16];
    char engineVersion[16];
    char sccCode[10];
    char registrationNumber[24];
    char brand[64];
    char groupId[64];
    char userAgent[257];
    int32_t lastLoginError;             /* result of the last login or probe script, 0 before any */
} TalSupportInfo;

/* What the last directory update of TalUpdate did (TalGetLastUpdateOutcome). */
typedef struct TalUpdateOutcome {
    int32_t asked;       /* 1 when the directory server was asked; 0 when the directory was not due */
    int32_t oldVersion;  /* the directory version before the update */
    int32_t newVersion;  /* and after it */
    int64_t nextCheck;   /* when the next check is due, seconds since 1970; 0 when not known */
} TalUpdateOutcome;

/* One entry of the account service status. */
typedef struct TalServiceStatus {
    int32_t type;   /* 2 "tamsel", 4 "tamselmobile", 1 any other service */
    int32_t state;  /* 2 "ACTIVE", 4 "INACTIVE", 1 any other text */
} TalServiceStatus;

/* Records defined with the operator-message client (tal_bms_options.h) and the hotspot finder
 * (core/hotspot_records.h). */
struct TalBmsButtonOption;
struct TalBmsLinkOption;
struct HotspotLocation;

typedef void (*TalNetworkChangeCallback)(TalNetworkStatus status, TalNetworkType type,
                                         bool popNotification, void* context);
typedef void (*TalConnectProgressCallback)(TalNetworkType type, int candidateIndex,
                                           int candidateCount, void* context);
typedef void (*TalBmsCallback)(bool serverAvailable, bool loginError, const char* title,
                               const char* message, struct TalBmsButtonOption* buttons,
                               int buttonCount, struct TalBmsLinkOption* links, int linkCount,
                               int bmsCookie, void* context);
/* True when both 256-byte buffers were filled. */
typedef bool (*TalGetCredentialsCallback)(bool required, char* userName, char* password,
                                          void* context);
/* An empty text arrives as a null pointer. */
typedef void (*TalPostAuthCallback)(const char* appName, const char* appPosition,
                                    const char* displaySize, int displayTime,
                                    const char* content, const char* text, const char* url,
                                    void* context);
typedef void (*TalPostAuthUrlCallback)(const char* url, void* context);
typedef void (*TalAutoConnectStartCallback)(void* context);
typedef void (*TalCompletedCallback)(TalErrors result, void* context);
typedef void (*TalCaptchaCallback)(const char* imageUrl, const char* imageRefreshUrl,
                                   const char* audioUrl, const char* audioRefreshUrl,
                                   const char* textUrl, const char* textRefreshUrl,
                                   int captchaCookie, void* context);
/* Kept for the interface; never called. `kind` is the engine core's AskMsgType. */
typedef void (*TalAskMsgCallback)(int code, int32_t kind, const char* prompt, int timeout,
                                  char* response, const void* context);
typedef void (*TalServiceStatusCallback)(TalErrors error, TalServiceStatus* entries, int count,
                                         void* context);
typedef void (*TalQosStatusCallback)(int first, int second, void* context);
typedef void (*TalHotspotLocationsCallback)(TalErrors error, struct HotspotLocation* locations,
                                            int count, void* context);
typedef void (*TalGeoLocationCallback)(TalErrors error, double latitude, double longitude,
                                       void* context);

TAL_EXPORT TalErrors TalInitialize(const TalInit* init, TalNetworkChangeCallback networkChange,
                                   TalConnectProgressCallback connectProgress,
                                   TalBmsCallback bms, TalGetCredentialsCallback getCredentials,
                                   TalPostAuthCallback postAuth,
                                   TalPostAuthUrlCallback postAuthUrl,
                                   TalAutoConnectStartCallback autoConnectStart,
                                   TalCompletedCallback autoConnectCompleted,
                                   TalCaptchaCallback captcha, TalAskMsgCallback ask,
                                   void* context);
TAL_EXPORT TalErrors TalUninitialize(void);
TAL_EXPORT TalErrors TalDiscoverNetworks(void);
TAL_EXPORT TalErrors TalConnect(TalNetworkType types, TalCompletedCallback completed,
                                void* context);
TAL_EXPORT TalErrors TalLogin(int bmsCookie, TalCompletedCallback completed, void* context);
TAL_EXPORT TalErrors TalBmsContinue(int bmsCookie, const char* responseUrl, const char* postData,
                                    TalCompletedCallback completed, void* context);
TAL_EXPORT TalErrors TalDisconnect(TalCompletedCallback completed, void* context);
TAL_EXPORT TalErrors TalCancelConnect(void);
TAL_EXPORT TalErrors TalUpdate(TalCompletedCallback completed, void* context);
TAL_EXPORT TalErrors TalCancelUpdate(void);
/* The outcome of the last finished directory update (zeros before any): 0, or 2 for a null
 * argument. */
TAL_EXPORT TalErrors TalGetLastUpdateOutcome(TalUpdateOutcome* outcome);
/* Puts back the shipped hotspot directory and exclusion list. Busy (at once, never waiting) while
 * a connect or a directory update runs. */
TAL_EXPORT TalErrors TalRestoreDefaults(void);
TAL_EXPORT TalErrors TalReportUiReason(const char* reason, bool withScanList);
TAL_EXPORT TalErrors TalReportUpdate(const char* a, const char* b, const char* c, const char* d,
                                     long startTime, long endTime);
TAL_EXPORT TalErrors TalGetSupportInfo(TalSupportInfo* info);
TAL_EXPORT TalErrors TalGetNetworkStatus(TalNetworkStatus* status);
TAL_EXPORT TalErrors TalHasLogoutUrlInPersistedEnv(bool* has);
TAL_EXPORT TalErrors TalSetRadioPowerOn(bool on);
TAL_EXPORT TalErrors TalIsRadioPowerOn(bool* on);
TAL_EXPORT TalErrors TalEnableFeature(TalFeature feature, bool enable);
TAL_EXPORT TalErrors TalIsFeatureEnabled(TalFeature feature, bool* enabled);
TAL_EXPORT TalErrors TalTrace(const char* text);
TAL_EXPORT TalErrors TalToggleTrace(void);
TAL_EXPORT TalErrors TalGetServerSetting(const char* key, char* value, int* length);
TAL_EXPORT TalErrors TalGetReplyMessage(char* buffer, int* length);
/* The SSID of the network the engine offers now: the best candidate of its last look at the
 * networks in range, whether or not the card is associated; empty (length 0) when none is.
 * `length` holds the buffer's size and comes back as the bytes the name needs with its NUL.
 * 0; 2 for a null length; 8 before TalInitialize; 12 when the buffer is too small. Takes no
 * engine lock: safe from a user-interface thread while a login runs. */
TAL_EXPORT TalErrors TalGetOfferedNetworkName(char* name, int* length);
TAL_EXPORT TalErrors TalFindClosestHotspotLocations(double latitude, double longitude, int count,
                                                    TalHotspotLocationsCallback callback,
                                                    void* context);
TAL_EXPORT TalErrors TalFindGeoLocation(double latitude, double longitude, const char* address,
                                        TalGeoLocationCallback callback, void* context);
TAL_EXPORT TalErrors TalCaptchaResponse(int captchaCookie, TalCaptchaTypes type,
                                        const char* answer, TalCompletedCallback completed,
                                        void* context);
TAL_EXPORT TalErrors TalFetchServiceStatus(TalServiceStatusCallback callback, void* context);
TAL_EXPORT int TalTestQOS(void* context, TalQosStatusCallback callback);
TAL_EXPORT int TalTestQosEx(void* context, TalQosStatusCallback callback, const char* ssid,
                            const char* bssid, int signal);
/* Both outputs are pointers to int pointers; each pointed-to int is preset to 10. Returns 1. */
TAL_EXPORT int TalQosParameters(const char* ssid, const char* bssid, int** first, int** second);

#ifdef __cplusplus
}
#endif

#endif /* TAMSEL_TAL_API_H */
