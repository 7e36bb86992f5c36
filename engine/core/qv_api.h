#ifndef TAMSEL_QV_API_H
#define TAMSEL_QV_API_H
/*
 * The engine core's exported C interface: the `Qv` functions of the shared engine library.
 *
 * One process-wide engine object lives behind these functions. QvInitialize creates it,
 * QvUninitialize destroys it; while none exists every function that returns a QvErrors
 * answers QvErrNotInitialized (8), a bool function answers false, the counters answer -1 and
 * the other functions do nothing.
 *
 * Threads: any function may be called from any thread, except that QvInitialize and
 * QvUninitialize must not run concurrently with each other or with any other Qv call. Login,
 * logout, probe and the connectivity check run one at a time: a second one answers
 * QvErrBusy (5) at once. QvCancel may be called from any thread while one of them runs.
 *
 * Ownership: the caller owns the init record, every record and every buffer it passes; the
 * engine only reads or fills them during the call. Callbacks are called on the calling
 * thread, during the call, and the texts they receive are valid only during the callback.
 *
 * Text getters take a buffer and a pointer to its size in bytes. On return the size holds
 * the bytes the value needs including its terminating NUL (0 for an empty value); when the
 * value does not fit (or the buffer is null) the result is QvErrBufferTooSmall (17) and the
 * buffer is left untouched, so the caller can allocate that many bytes and ask again.
 *
 * A null text argument counts as an empty text.
 */

#include <stdbool.h>
#include <stdint.h>

#include "core/hotspot_records.h"

#if defined(__GNUC__)
#define QV_EXPORT __attribute__((visibility("default")))
#else
#define QV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every Qv function that returns a result. */
typedef enum QvErrors {
    QvSuccess = 0,
    QvErrGeneral = 1,
    QvErrBadArgument = 2,
    QvErrSearchRejected = 3,        /* hotspot search: request refused */
    QvErrSearchWrongState = 4,      /* hotspot search: wrong state, version or protocol */
    QvErrBusy = 5,
    QvErrCancelled = 6,
    QvErrScriptTimeout = 7,         /* the script ran out of time, or script code 102 */
    QvErrNotInitialized = 8,
    QvErrSearchUnavailable = 9,     /* hotspot search: service failure */
    QvErrAccessRejected = 10,       /* script code 100 */
    QvErrAuthenticationGateway = 11, /* script code 255 */
    QvErrUpdate12 = 12,             /* directory update outcome */
    QvErrGatewayUnreachable = 13,   /* script code -141 */
    QvErrInternetUnreachable = 14,  /* script code -142 */
    QvErrInterpreterFailure = 15,
    QvErrUpdate16 = 16,             /* directory update outcome */
    QvErrBufferTooSmall = 17,
    QvErrDefaultScriptMissing = 18,
    QvErrReplyCode103 = 19,         /* script code -142 with portal reply code 103 */
    QvErrReplyCode296 = 20,
    QvErrReplyCode297 = 21,
    QvErrReplyCode298 = 22,
    QvErrReplyCode299 = 23,
    QvErrReplyCode301 = 24,
    QvErrReplyCode302 = 25,
    QvErrReplyCodeOther = 26,
    QvErrClickThroughSucceeded = 27, /* script code 160 */
    QvErrClickThroughFailed = 28,   /* script code -160 */
    QvErrNetworkNotResponding = 29, /* script code -161 */
    QvErrScriptCode163 = 30,        /* script code -163 */
    QvErrScriptCode164 = 31,        /* script code -164 */
    QvErrScriptCode165 = 32,        /* script code -165 */
    QvErrScriptCode166 = 33,        /* script code -166 */
    QvErrSearchNotFound = 34,       /* hotspot search: nothing found */
    QvErrCaptchaRequired = 35,      /* script code -170 */
    QvErrCaptchaValueMissing = 36,
    QvErrUserInputRequired = 39,    /* script code -171 */
    QvErrScriptCode173 = 40         /* script code -173 */
} QvErrors;

/* Login progress reported to the status callback. */
typedef enum QvStatus {
    QvStatusProbeSucceeded = 1,         /* script status 131 */
    QvStatusWebLoginStarting = 2,       /* 120 */
    QvStatusWebLoginSucceeded = 3,      /* 121 */
    QvStatusCheckSucceeded = 4,         /* 141, 142 */
    QvStatusLoggingOut = 6,             /* 150 */
    QvStatusLogoutSucceeded = 7,        /* 151 */
    QvStatusProbeFailed = 8,            /* -131 */
    QvStatusWebLoginFailed = 9,         /* -121 */
    QvStatusGatewayUnreachable = 10,    /* -141 */
    QvStatusInternetUnreachable = 11,   /* -142 */
    QvStatusLogoutFailed = 12,          /* -151 */
    QvStatusOther = 13
} QvStatus;

/* Kinds of a script's TELL and ASK (the low 8 bits of the script's code). */
typedef int32_t TellMsgType;
typedef int32_t AskMsgType;
/* Button the user chose in answer to a TELL. */
typedef int32_t AskTellBtnCode;

typedef enum QvEncryptionType {
    QvEncryptionNone = 0,
    QvEncryptionWep = 1,
    QvEncryption2 = 2,
    QvEncryptionWpa = 3
} QvEncryptionType;

/* A plain integer: callers may pass values beyond the three known kinds. */
typedef int32_t QvCaptchaType;
enum {
    QvCaptchaImage = 1,
    QvCaptchaAudio = 2,
    QvCaptchaText = 3
};

/* Outcome of a probe. */
typedef enum QvProbeResult {
    QvProbeOperatorNetwork = 0,     /* "_Probe" ended with 150, or the network has no probe */
    QvProbeNegative = 1,            /* -131 */
    QvProbeIndeterminate = 2,       /* -133 */
    QvProbeFailed = 3               /* any other code, or the probe could not run */
} QvProbeResult;

/* Read only during QvInitialize. Every text must be non-empty. */
typedef struct QvInit {
    const char* DataPath;               /* data folder, ending in "/" */
    const char* ClientSoftwareVersion;  /* at most 32 characters */
    const char* DeviceId;
    const char* AppName;
    const char* LangCode;
} QvInit;

typedef struct QvVersion {
    char engineVersion[16];
    char configVersion[16];             /* the directory's version number in decimal */
} QvVersion;

/* One directory network. Texts are NUL-terminated and left empty when they do not fit. */
typedef struct QvNetwork {
    char ssid[33];
    uint8_t securityEnabled;
    int32_t encryptionType;             /* QvEncryptionType */
    int32_t associationType;
    char keyValue[64];
    int32_t keyIndex;
    char displayName[256];
    char serviceType[256];
    int32_t connectOrdinal;
    int32_t rank;
    uint8_t hasProbe;
    char matchedName[33];               /* the wildcard pattern that matched; empty for an exact name */
} QvNetwork;

/* Filled by a login; zeroed first. */
typedef struct QvLoginExDiagnostics {
    int32_t runTimeMs;
    char scriptName[1024];
    int32_t scriptResult;
    int32_t replyCode;
    char loginUrl[4096];                /* at most 3072 characters */
} QvLoginExDiagnostics;

/* Filled by a directory update. */
typedef struct QvUpdateExDiagnostics {
    uint8_t expired;
    char requestUrl[4096];
    uint8_t filled;
    int64_t dueTime;
    int64_t requestTime;
} QvUpdateExDiagnostics;

typedef void (*QvStatusCallback)(QvStatus status, void* context);
typedef void (*QvTellCallback)(int code, TellMsgType kind, const char* text, int timeout,
                               AskTellBtnCode* button, const void* context);
/* `answer` holds 256 bytes; the engine terminates it after the call. */
typedef void (*QvAskCallback)(int code, AskMsgType kind, const char* prompt, int timeout,
                              char* answer, const void* context);
typedef void (*QvProgressCallback)(int percent, void* context);
typedef void (*QvLoginReportCallback)(const char* text, void* context);

/* Life cycle and operations. */
QV_EXPORT QvErrors QvInitialize(const QvInit* init);
QV_EXPORT QvErrors QvUninitialize(void);
QV_EXPORT QvErrors QvSetAssociatedNetwork(const char* ssid, const char* bssid);
QV_EXPORT QvErrors QvLogin(const char* ssid, const char* user, const char* password,
                           QvStatusCallback status, QvTellCallback tell, QvAskCallback ask,
                           void* context);
/* associationTime and signalStrength go unchanged into the login report. */
QV_EXPORT QvErrors QvLoginEx(const char* ssid, const char* reportUser, const char* scriptUser,
                             const char* password, int associationTime, int signalStrength,
                             QvLoginExDiagnostics* diagnostics);
QV_EXPORT QvErrors QvFreeLogin(const char* reportUser, const char* scriptUser, int* scriptCode);
QV_EXPORT QvErrors QvCaptchaContinue(QvCaptchaType type, const char* answer, const char* ssid,
                                     const char* user, const char* password, void* context);
QV_EXPORT QvErrors QvCaptchaContinueEx(QvCaptchaType type, const char* answer, const char* ssid,
                                       const char* reportUser, const char* scriptUser,
                                       const char* password, int associationTime,
                                       int signalStrength, void* context,
                                       QvLoginExDiagnostics* diagnostics);
QV_EXPORT QvErrors QvLogout(const char* ssid);
QV_EXPORT QvErrors QvProbeNetwork(const char* ssid, QvProbeResult* result);
QV_EXPORT QvErrors QvProbeNetworkEx(const char* ssid, QvProbeResult* result, int* scriptCode);
QV_EXPORT QvErrors QvCancel(void);
/* QvCancel, and every login, logout, probe or check that tries to begin from now on answers
 * QvErrCancelled (6) at once, until the matching QvResumeOperations (suspensions are counted). A
 * caller that stops another thread's check reaches it this way even when that check has not
 * begun yet, where a cancel finds nothing to cancel. Any thread. 0, or 8 without an engine. */
QV_EXPORT QvErrors QvSuspendOperations(void);
QV_EXPORT QvErrors QvResumeOperations(void);
/* Ends the running directory update, factory restore and hotspot queries and refuses new ones
 * (8) until the next QvInitialize; returns once none runs. For a shutdown whose callers of those
 * functions must end first. Any thread. 0, or 8 without an engine. */
QV_EXPORT QvErrors QvCloseServiceCalls(void);
/* QvSuccess when the internet is reachable, QvErrGeneral when not. */
QV_EXPORT QvErrors QvIsConnectedToInternet(void);
QV_EXPORT void QvSetVUdodaReporting(QvLoginReportCallback callback, bool enabled, void* context);

/* Directory update. The update runs on the calling thread when it is due (its interval since
 * the last successful update has passed) and answers 0 without a request otherwise; one update
 * or restore runs at a time (5 for a second one), beside logins and queries. `reportUser`
 * names the member in the login reports sent afterwards; an empty `user` takes the configured
 * default credentials. Results: 0 applied, nothing new or not due; 6 cancelled; 10 credentials
 * refused; 12 an unexpected status, 404 or 500-510; 14 server not reached; 16 a directory file
 * could not be written; 1 anything else (also a reply that is no directory). The progress
 * callback is called on the calling thread. */
QV_EXPORT QvErrors QvUpdate(const char* user, const char* password, QvProgressCallback progress, void* context);
QV_EXPORT QvErrors QvUpdateEx(const char* reportUser, const char* user, const char* password,
                              QvProgressCallback progress, QvUpdateExDiagnostics* diagnostics, void* context);
/* The factory directory: from the copy kept with the directory, or from the seed file. */
QV_EXPORT QvErrors QvRestoreDefaults(void);
QV_EXPORT QvErrors QvRestoreDefaultsFromFile(void);
/* Stops a running update's request from any thread; returns at once. 0 while an engine
 * exists. */
QV_EXPORT QvErrors QvCancelUpdate(void);

/* Hotspot search. `count` holds the capacity of the array on entry and the number of records
 * written on return; a null array or a capacity below 1 is 2. A search that found nothing
 * is 34. */
QV_EXPORT QvErrors QvFindClosestHotspotLocations(HotspotLocation* locations, int* count, double latitude,
                                                 double longitude);
QV_EXPORT QvErrors QvFindClosestHotspotLocationsQK(HotspotLocation* locations, int* count, const char* quickKey,
                                                   QvLocationQuality quality, int category, const char* search);
QV_EXPORT QvErrors QvGetHotspotClusters(HotspotCluster* clusters, int* count, double north, double west,
                                        double south, double east, double clusterRadius, QvLocationQuality quality,
                                        int category, const char* search);
/* Geocodes `search` near (*latitude, *longitude) and writes the found point back. */
QV_EXPORT QvErrors QvFindGeoLocation(double* latitude, double* longitude, const char* search);

/* Queries and settings. */
QV_EXPORT QvErrors QvGetVersion(QvVersion* version);
QV_EXPORT QvErrors QvGetNetwork(const char* ssid, QvNetwork* network);
/* A null array, or *count below the number of networks: *count = that number, 17. */
QV_EXPORT QvErrors QvGetAllNetworks(QvNetwork* networks, int* count);
QV_EXPORT QvErrors QvGetPostAuthUrl(char* buffer, int* size);
QV_EXPORT QvErrors QvGetServerSetting(const char* key, char* buffer, int* size);
QV_EXPORT QvErrors QvGetLoginSequence(int* sequence);
QV_EXPORT bool QvHasLogoutUrlInPersistedEnv(void);
/* Saves the tracing switch. Without a running engine the switch is kept for the next
   QvInitialize, which sets it before it opens the trace log, so start-up is traced too; 0. */
QV_EXPORT QvErrors QvEnableTracing(bool enabled);
QV_EXPORT bool QvGetEnableTracing(void);
QV_EXPORT QvErrors QvTrace(const char* text);
/* Tracing on: the log is closed and moved to a dated name; off: a fresh log is opened. */
QV_EXPORT QvErrors QvToggleTrace(void);
QV_EXPORT void QvSetTraceFilter(const char* text, const char* replacement);
QV_EXPORT void QvSetTraceFilterByThread(int thread);
QV_EXPORT void QvSetTraceFilterByThreadModule(int thread, const char* module);
QV_EXPORT bool QvGetFreeNetworksEnabled(void);
QV_EXPORT QvErrors QvEnableCellularDataUsage(bool enabled);
QV_EXPORT bool QvGetCellularDataUsageEnable(void);
QV_EXPORT QvErrors QvSetFlushNUR(bool enabled);
QV_EXPORT QvErrors QvGetGroupId(char* buffer, int* size);
QV_EXPORT QvErrors QvGetRegistrationNumber(char* buffer, int* size);
QV_EXPORT QvErrors QvGetSCCCode(char* buffer, int* size);
QV_EXPORT QvErrors QvGetBrand(char* buffer, int* size);
QV_EXPORT QvErrors QvGetUAS(char* buffer, int* size);
QV_EXPORT QvErrors QvGetReplyMessage(char* buffer, int* size);
QV_EXPORT QvErrors QvGetCaptchaProxyDelay(char* buffer, int* size);
QV_EXPORT QvErrors QvGetBMSExtendedParams(char* buffer, int* size);
QV_EXPORT QvErrors QvGetLogoutURL(char* buffer, int* size);
QV_EXPORT QvErrors QvGetCaptchaChallenge(QvCaptchaType type, char* buffer, int* size);
QV_EXPORT QvErrors QvGetCaptchaChallengeRefresh(QvCaptchaType type, char* buffer, int* size);
/* Counters of the application layer's usage events: -1 without an engine or when they cannot
 * be read. */
QV_EXPORT int QvGetUerConnectSequence(void);
QV_EXPORT void QvIncrementUerConnectSequence(void);
QV_EXPORT int QvGetAndIncrementUerCounter(void);
/* The MAC address the operator's RADIUS side reported ("02-00-00-00-00-00" until known).
 * 2 for a null buffer; 17 when the text does not fit in `size` bytes. */
QV_EXPORT QvErrors QvGetMacAddress(char* buffer, unsigned size);

#ifdef __cplusplus
}
#endif

#endif /* TAMSEL_QV_API_H */
