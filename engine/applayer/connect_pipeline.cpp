/*
 * Joins the computer to a hotspot and logs the user in, and ends the session on request.
 * ConnectNetwork reads the candidates from the network selection, holds the check lock while
 * ConnectNetworkMain walks through them, then fires the completion and queues the records of the
 * whole connect. An attempt associates first; a free network then passes an exclusion test, a DNS
 * wait and the login script, while an operator network passes an optional probe, the pre-login
 * message request and the login script. The steps add their times to connectDurationMs_. Cancel
 * and the time budget are looked at between steps, and both leave the walk by a direct return,
 * which skips the rating at the end of an attempt.
 */
#include "applayer/connect_pipeline.h"

#include <algorithm>
#include <cstring>

#include "applayer/tal_errors.h"
#include "foundation/clock.h"
#include "foundation/ip_config.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

namespace {

// The free network is on the exclusion list (the value has no name of its own).
constexpr TalErrors kFreeNetworkExcluded = static_cast<TalErrors>(4);

// Unknown networks are handled as free ones throughout. TalNetworkNone belongs to neither class,
// so the two tests are not opposites of each other.
bool IsFreeClass(TalNetworkType t) { return t == TalNetworkFree || t == TalNetworkUnknown; }
bool IsOperatorClass(TalNetworkType t) { return t == TalNetworkTamsel || t == TalNetworkTamselProbe; }

// The lengths are compared first, so memcmp stays within the bytes both names have. SSIDs are raw
// bytes here, not terminated text, which rules out a string compare.
bool SameSsid(QV::WiFiNetwork const& a, QV::WiFiNetwork const& b) {
    return a.BoundedSsidLength() == b.BoundedSsidLength() && std::memcmp(a.ssid, b.ssid, a.BoundedSsidLength()) == 0;
}

}  // namespace

// The adapter is not among the arguments, and adapter_ may be null: an association then counts as
// failed, and a disconnect finds nothing to do and reports success.
ConnectPipeline::ConnectPipeline(ConnectPipelineHost& host, QvCore& core, TalConfiguration& configuration,
                                 NetworkCaches& caches, FreeNetworksExclusionList& exclusions,
                                 NetworkSelection& selection)
    : host_(host),
      core_(core),
      configuration_(configuration),
      caches_(caches),
      exclusions_(exclusions),
      selection_(selection) {}

// Measured on the steady clock, so a change of the system time in the middle of a connect neither
// uses up nor extends a limit.
int64_t ConnectPipeline::ElapsedMs(int64_t startMs) { return QV::CurrentClock().NowSteadyMs() - startMs; }

// A budget below 1 means no limit. The limit itself still passes: with 30 seconds, 30000 ms is
// within the budget and 30001 ms exceeds it. The product is formed in 64 bits so that a large
// configured value cannot overflow.
bool ConnectPipeline::BudgetExceeded(int64_t startMs, int budgetSeconds) const {
    return budgetSeconds >= 1 && ElapsedMs(startMs) > int64_t{budgetSeconds} * 1000;
}

void ConnectPipeline::Disassociate(TalConnectableNetwork const& candidate) {
    if (adapter_) adapter_->Disassociate(candidate.network);
}

// A login can fail while the portal lets the user in after all (it answered past the script's
// limit). When the card stayed associated nothing else changes that the gateway monitor would
// see (an association made before this connect, or one the failure did not undo), so the status
// would stay as it was until the check period ends: a check is asked for now instead. It runs
// once the connect releases the check lock, after the completion has been queued.
void ConnectPipeline::CheckAfterFailureWhileAssociated(TalErrors result) {
    QV::WiFiNetwork connected;
    if (result != TalErrorSuccess && adapter_ && adapter_->GetConnectedNetwork(connected)) host_.SignalCheckThread();
}

// Runs one connect from start to records. A manual connect enumerates the networks first; an
// automatic one uses the candidates already selected and fires its own start and completed
// callbacks instead of the caller's. The return value is the same code that the completion
// carries.
TalErrors ConnectPipeline::ConnectNetwork(int types, TalCompletedCallback callback, void* context, bool manual) {
    // Sum of the times reported for the single steps, not the wall time of the connect: waits
    // between steps, such as the one for DNS, are not in it.
    connectDurationMs_ = 0;
    if (!manual) {
        host_.IncrementUerConnectSequence();
        host_.ReportUiReason("AUTO_CONNECT_FREE_START");
    } else if ((types & (TalNetworkFree | TalNetworkUnknown)) != 0) {
        host_.ReportUiReason("MANUAL_CONNECT_FREE_START");
    } else {
        host_.ReportUiReason("MANUAL_CONNECT_TAMSEL_START");
    }
    attemptCounter_ = 0;

    TalErrors result = TalErrorSuccess;
    bool loginFailed = false;
    bool operatorConnect = false;
    TalNetworkType connectedType = TalNetworkNone;
    QV::QvString report;
    char const* perfResult = nullptr;
    if (manual) {
        TalNetworkType best = host_.Enumerate(false);
        if (best == TalNetworkNone && host_.NetworkStatus() == TalTamselOffline) {
            QV_TRACE_INFO("TAL",
                          "TalEngine::ConnectNetwork Scan list indicates no new networks available, but the system is "
                          "associated to a Tamsel Network, calling EnumerateNetworks again ");
            // The new best type is not read again; the second enumeration matters for the
            // candidates that are read from selection_ below.
            best = host_.Enumerate(true);
        }
        host_.AcquireCheckLock();
        result = ConnectNetworkMain(selection_.Candidates(), true, types, report, loginFailed, connectedType);
        // A Cancel that arrived too late to end the walk is dropped here. Left standing, it would
        // end the next connect at its first cancel test.
        host_.ClearCancelRequest();
        operatorConnect = IsOperatorClass(connectedType);
        // Stays null when no walk took place; the TOTALCONNECT record then derives its text from
        // the result.
        perfResult = host_.GetPerfEventOpResult(result);
        if (result == TalErrorSuccess) host_.NotifyOnlineNetworkChange(connectedType);
        host_.FireCompleted(callback, result, context);
        CheckAfterFailureWhileAssociated(result);
        host_.ReleaseCheckLock();
    } else if (!selection_.Candidates().IsEmpty()) {
        QV_TRACE_INFO("TAL", "TalEngine::ConnectNetwork Starting Auto Connect");
        host_.FireAutoConnectStart();
        host_.AcquireCheckLock();
        result = ConnectNetworkMain(selection_.Candidates(), true, types, report, loginFailed, connectedType);
        host_.ClearCancelRequest();
        perfResult = host_.GetPerfEventOpResult(result);
        if (result == TalErrorSuccess) host_.NotifyOnlineNetworkChange(connectedType);
        host_.FireAutoConnectCompleted(result);
        CheckAfterFailureWhileAssociated(result);
        host_.ReleaseCheckLock();
        QV_TRACE_INFO("TAL", "TalEngine::ConnectNetwork Ending Auto Connect");
    }

    QV::QvString user, password;
    // Without credentials there is no user to file the records under, so both the alert and the
    // TOTALCONNECT record are left out.
    if (host_.FetchCredentials(user, password) == 0) {
        if (result == TalErrorSuccess) {
            host_.QueueUiEvent(user, operatorConnect ? "ALERT_TAMSEL_SUCCESS" : "ALERT_FREE_SUCCESS");
        }
        // The connect is still open while the user has to answer a captcha or a message, so it
        // gets no total record and keeps its sequence number. A message that followed a rejected
        // login is different: loginFailed is true, the connect is over, and it is recorded
        // although the result is TalErrorMessageShown.
        bool const waitsForUser = result == TalErrorCaptchaRequired || (result == TalErrorMessageShown && !loginFailed);
        if (!waitsForUser) {
            host_.QueuePerformanceRecord(user, "TOTALCONNECT", connectDurationMs_,
                                         perfResult ? perfResult : host_.GetPerfEventOpResult(result), attemptCounter_);
            host_.IncrementUerConnectSequence();
        }
    }
    // The type tested is that of the best candidate, not of the one tried last. Manual and
    // automatic connects are treated alike.
    if (result != TalErrorSuccess && IsFreeClass(selection_.BestType())) host_.ForbidAutoConnect();
    return result;
}

// Tries the candidates in list order until one sets stop, and returns the result of the last one
// tried. connectedType holds the type of that candidate and is left untouched when the walk does
// not start. loginFailed becomes true only for a login that was rejected. ConnectNetwork calls
// this with the check lock held.
TalErrors ConnectPipeline::ConnectNetworkMain(QV::QvArray<TalConnectableNetwork> candidates, bool checkTypes,
                                              int types, QV::QvString& report, bool& loginFailed,
                                              TalNetworkType& connectedType) {
    // Held for the whole walk, so a second thread waits until the first connect is over. Being
    // recursive, it lets the same thread enter again.
    std::lock_guard<std::recursive_mutex> lock(connectMu_);
    loginFailed = false;
    loginFailed_ = false;

    QV::QvString user, password;
    if (host_.FetchCredentials(user, password) != 0) return TalErrorNoCredentials;
    // The first candidate decides whether the request fits at all. With types set to
    // TalNetworkFree, the list free, operator, free is accepted and its second entry skipped
    // below, while operator, free is refused although a free network is in it.
    if (checkTypes && (candidates.IsEmpty() || (candidates[0].type & types) == 0)) return TalErrorWrongNetworkType;
    TalNetworkStatus const status = host_.NetworkStatus();
    if (status == TalOnline || status == TalTamselOnline) return TalErrorSuccess;

    // The budget covers the walk as a whole, not one candidate. It is tested between steps and
    // cannot interrupt one, so a connect may overrun it by the length of the step under way.
    int const budget = configuration_.GetTalConnectTimeout();
    int64_t const start = QV::CurrentClock().NowSteadyMs();
    TalErrors result = TalErrorSuccess;
    int const count = candidates.Size();
    for (int i = 0; i < count; ++i) {
        TalConnectableNetwork candidate = candidates[i];
        // A connect for some types never walks on to a network of another type.
        if (checkTypes && (candidate.type & types) == 0) continue;

        // Counts the candidates tried, without those skipped for their type. The number goes into
        // the TOTALCONNECT record.
        ++attemptCounter_;
        QV_TRACE_INFO("TAL", "TalEngine::ConnectNetworkMain Connecting to Signal (%i) of (%i)...", i, count);
        if (BudgetExceeded(start, budget)) {
            QV_TRACE_INFO("TAL", "TalEngine::ConnectNetworkMain Connect time exceeded, returning TalErrorTimedOut...");
            return TalErrorTimedOut;
        }
        if (host_.TakeCancelRequest()) return TalErrorCancelled;

        connectedType = candidate.type;
        // The position refers to the full list, skipped entries included: with three candidates of
        // which the second has the wrong type, the application sees 1 of 3 and then 3 of 3.
        host_.FireConnectProgress(candidate.type, i + 1, count);

        QV::QvString const ssid = NetworkSelection::SsidText(candidate.network);
        bool alreadyAssociated = false;
        bool associated = false;
        QV::WiFiNetwork connected;
        // Names are compared, not access points: the card may be on another access point of the
        // same network. The BSSID is therefore read from the card further down.
        if (adapter_ && adapter_->GetConnectedNetwork(connected) && SameSsid(connected, candidate.network)) {
            QV_TRACE_INFO("TAL", "TalEngine::ConnectNetworkMain Already associated to %s...", (char const*)ssid);
            lastAssociationSeconds_ = 0;
            alreadyAssociated = true;
            associated = true;
        } else {
            QV_TRACE_INFO("TAL", "TalEngine::ConnectNetworkMain Associating to %s...", (char const*)ssid);
            int associateMs = 0, ipMs = 0, linkMs = 0;
            int64_t const associationStart = QV::CurrentClock().NowSteadyMs();
            QVRESULT const r =
                adapter_ ? adapter_->Associate(candidate.network, associateMs, ipMs, linkMs) : QV::QV_E_FAIL;
            // Whole seconds, rounded down: 2900 ms becomes 2. The login script receives this
            // value; a card that was already associated passes 0.
            lastAssociationSeconds_ = static_cast<int>(ElapsedMs(associationStart) / 1000);
            // The times count for a failed association too, so the total includes attempts that
            // led nowhere.
            connectDurationMs_ += associateMs + ipMs + linkMs;
            associated = !QV::Failed(r);
            // An association the user's Cancel ended (it withdraws the one under way) is no
            // failure of the hotspot, and the association event has no value for "cancelled":
            // none is queued. The connect's TOTALCONNECT record carries the cancel.
            if (!associated && host_.TakeCancelRequest()) return TalErrorCancelled;
            // The name of the network goes into the event only when the association failed; a
            // successful one carries an empty text.
            host_.QueueAssociationEvent(associateMs, ipMs, linkMs, associated, user, associated ? QV::QvString() : ssid);
        }
        host_.TraceIpConfig(ssid);

        bool stop = false;
        if (!associated) {
            QV_TRACE_INFO("TAL", "TalEngine::ConnectNetworkMain Associating to %s failed !", (char const*)ssid);
            result = TalErrorGeneral;
            QV::WiFiMode mode = QV::WiFiModeOn;
            // With the radio off no other candidate can be reached either, so the walk ends. After
            // other association failures stop stays false and the next candidate gets its turn.
            if (adapter_ && !QV::Failed(adapter_->GetWiFiMode(mode)) && mode == QV::WiFiModeOff) {
                result = TalErrorRadioOff;
                QV_TRACE_INFO("TAL", "TalEngine::ConnectNetworkMain WiFi radio seems to be turned off, aborting "
                                     "ConnectNetworkMain...");
                stop = true;
            }
        } else {
            if (adapter_ && adapter_->GetConnectedNetwork(connected)) {
                // From here on the BSSID is that of the access point the card really joined, which
                // may differ from the scanned one. Exclusions, probe cache, message requests,
                // ratings and the last failed BSSID all use it. When the card cannot be read, the
                // scanned value stays.
                std::memcpy(candidate.network.bssid, connected.bssid, sizeof candidate.network.bssid);
            } else {
                QV_TRACE_ERROR(QV::QV_E_FAIL, "TAL",
                               "TalEngine::ConnectNetworkMain _wifiCard.GetConnectedNetwork failed, Failed to retrieve "
                               "Bssid");
            }
            // The number identifies this association. The host's message cookie and the message
            // and captcha calls below get the same value, so it has to be raised before the first
            // of them. An association found already in place counts as a new one.
            ++associationCounter_;
            host_.SetMessageCookie(associationCounter_);
            associatedSsid_ = ssid;
            // Points into this iteration's own candidate, so it shows the BSSID updated above.
            unsigned char const* bssid = candidate.network.bssid;
            int const ssidLength = candidate.network.BoundedSsidLength();

            if (IsFreeClass(candidate.type)) {
                if (host_.TakeCancelRequest()) return TalErrorCancelled;
                if (BudgetExceeded(start, budget)) {
                    QV_TRACE_INFO("TAL", "TalEngine::ConnectNetworkMain Connect time exceeded Before Firing Free Script, "
                                         "returning TalErrorTimedOut...");
                    return TalErrorTimedOut;
                }
                // Tested after the association because the access point in use is known only now.
                // An excluded network is left again and the walk goes on; the attempt still counts
                // as a failure in the ratings below.
                if (exclusions_.IsNetworkExcluded(candidate.network.ssid, ssidLength, bssid)) {
                    result = kFreeNetworkExcluded;
                    Disassociate(candidate);
                } else {
                    TalErrors const dns = WaitForDNS(kDnsWaitSeconds);
                    // Ends the whole connect, not just this attempt: the remaining candidates are
                    // not tried and nothing is rated.
                    if (dns != TalErrorSuccess) return dns;
                    // A report of its own, so the text of a free login does not reach the caller's
                    // report.
                    QV::QvString freeReport;
                    result = DoLoginAndQueueEvent(user, password, ssid, candidate.network.signalStrength, true,
                                                  freeReport);
                    if (result == TalErrorCancelled) return TalErrorCancelled;
                    switch (result) {
                    case TalErrorSuccess:
                    case TalErrorClickThroughSucceeded:
                        // Accepting the portal's page counts as a plain success from here on, for
                        // the rating as well as for the caller. The login event was queued before
                        // this with the original code.
                        result = TalErrorSuccess;
                        host_.SignalCheckThread();
                        host_.FirePostAuthUrl();
                        stop = true;
                        break;
                    case TalErrorExcludedXml:
                    case TalErrorExcludedIpDns:
                    case TalErrorExcludedBssid:
                        // These three exclude a single access point; others with the same name may
                        // still be tried.
                        exclusions_.AddBSSID(bssid);
                        Disassociate(candidate);
                        break;
                    case TalErrorExcludedSsid:
                        // Excludes the name, and so the other access points that carry it, unlike
                        // the cases above.
                        exclusions_.AddSSID(candidate.network.ssid, ssidLength);
                        Disassociate(candidate);
                        break;
                    // The association is kept, because the user still has to finish the login over
                    // it, and the walk stops so that no other candidate replaces it.
                    case TalErrorUserInputRequired:
                        host_.SignalCheckThread();
                        stop = true;
                        break;
                    default:
                        break;
                    }
                }
            } else {
                bool doLogin = true;
                if (candidate.type == TalNetworkTamselProbe) {
                    // A Cancel during the association spares the probe (which the core would
                    // refuse anyway) and its event.
                    if (host_.TakeCancelRequest()) return TalErrorCancelled;
                    int probeMs = 0;
                    // doLogin goes in as true. When the probe clears it, the login block is
                    // skipped, stop stays false and the next candidate follows.
                    result = DoProbeAndQueueEvent(user, ssid, bssid, doLogin, probeMs);
                    if (result == TalErrorCancelled) return TalErrorCancelled;
                    if (BudgetExceeded(start, budget)) {
                        QV_TRACE_INFO("TAL", "TalEngine::ConnectNetworkMain Connect time exceeded after probe, "
                                             "returning TalErrorTimedOut...");
                        return TalErrorTimedOut;
                    }
                    connectDurationMs_ += probeMs;
                }
                if (doLogin) {
                    if (host_.TakeCancelRequest()) return TalErrorCancelled;
                    int bmsMs = 0;
                    TalErrors const pre =
                        host_.DoPreLoginBms(user, password, ssid, QV::QvString(candidate.serviceType), bssid,
                                            associationCounter_, alreadyAssociated, bmsMs);
                    if (pre == TalErrorCancelled) return TalErrorCancelled;
                    connectDurationMs_ += bmsMs;
                    // Once an operator network has reached its pre-login request, the walk ends
                    // with it whatever the outcome. The one exception is the default case of the
                    // login below, which takes this back.
                    stop = true;
                    if (BudgetExceeded(start, budget)) {
                        QV_TRACE_INFO("TAL", "TalEngine::ConnectNetworkMain Connect time exceeded after PreLogin BMS, "
                                             "returning TalErrorTimedOut...");
                        return TalErrorTimedOut;
                    }
                    if (pre != TalErrorSuccess) {
                        result = pre;  // a message waits for the application, or the server failed
                    } else {
                        if (host_.TakeCancelRequest()) return TalErrorCancelled;
                        result = DoLoginAndQueueEvent(user, password, ssid, candidate.network.signalStrength,
                                                      false, report);
                        if (result == TalErrorCancelled) return TalErrorCancelled;
                        switch (result) {
                        case TalErrorSuccess: {
                            host_.SignalCheckThread();
                            if (host_.IsQosMeasureEnabled()) {
                                QV_TRACE_INFO("TAL", "TalEngine::ConnectNetworkMain( Starting QoS agent )");
                                QV::WiFiNetwork now;
                                int rssi = 0;
                                QV::QvString qosSsid = ssid, qosBssid = NetworkSelection::BssidToString(bssid);
                                // The card may have moved to another access point during the
                                // login, so it is asked again. If it gives no answer, the agent
                                // starts with the candidate's values and a signal of 0. A failed
                                // start is traced and does not change the result.
                                if (adapter_ && adapter_->GetConnectedNetwork(now)) {
                                    qosSsid = NetworkSelection::SsidText(now);
                                    qosBssid = NetworkSelection::BssidToString(now.bssid);
                                    rssi = now.rssi;
                                }
                                if (host_.StartQos(qosSsid, qosBssid, rssi) == 0) {
                                    QV_TRACE_INFO("TAL", "TalEngine::ConnectNetworkMain( Qos Agent started Successfully )");
                                } else {
                                    QV_TRACE_ERROR(QV::QV_E_FAIL, "TAL",
                                                   "TalEngine::ConnectNetworkMain( Failed to start Qos Agent )");
                                }
                            }
                            if (host_.TakeCancelRequest()) return TalErrorCancelled;
                            int postMs = 0;
                            // Only the time is used; the connect stays successful whatever comes
                            // of this request.
                            host_.DoPostLoginBms(user, password, ssid, bssid, postMs);
                            connectDurationMs_ += postMs;
                            break;
                        }
                        case TalErrorAccessRejected:
                            loginFailed = true;
                            loginFailed_ = true;
                            if (host_.TakeCancelRequest()) return TalErrorCancelled;
                            if (host_.IsBmsEnabled()) {
                                int errorMs = 0;
                                TalErrors const shown =
                                    host_.DoLoginErrorBms(user, password, ssid, bssid, associationCounter_, errorMs);
                                // Only a message shown replaces the rejection; a message service that
                                // cannot be reached must not turn it into a general failure.
                                result = shown == TalErrorMessageShown ? TalErrorMessageShown : TalErrorAccessRejected;
                                connectDurationMs_ += errorMs;
                            }
                            break;
                        // The association and the walk's stop are kept, since the answer to the
                        // captcha belongs to this access point.
                        case TalErrorCaptchaRequired:
                            host_.OnCaptchaRequired(associationCounter_);
                            break;
                        default:
                            // Other failures say nothing against the remaining candidates: the
                            // network is left and the walk goes on.
                            stop = false;
                            Disassociate(candidate);
                            break;
                        }
                    }
                }
            }
        }

        // End of the attempt. The user's Cancel is no failure of the hotspot: an attempt it cut
        // short (a step it ended returned above; here one it came during, such as the
        // association or a message request) ends the connect with nothing rated or remembered.
        if (host_.TakeCancelRequest()) return TalErrorCancelled;
        // An update notice or a shown message leaves open whether the hotspot works, so it is
        // rated neither way. Other results count as good for TalErrorSuccess and as bad otherwise.
        if (result != TalErrorUpdate12 && result != TalErrorMessageShown) {
            caches_.ModifyBssidSsidRatings(candidate.network.bssid, candidate.network.ssid,
                                           candidate.network.BoundedSsidLength(), result == TalErrorSuccess);
        }
        // Each finished attempt overwrites the value, so a success after two failures leaves it
        // empty, and a walk of failures leaves the access point tried last.
        if (result == TalErrorSuccess || result == TalErrorUpdate12 || result == TalErrorMessageShown) {
            selection_.SetLastFailedBssid(QV::QvString());
        } else {
            // After a failed association this is the candidate's own access point.
            selection_.SetLastFailedBssid(NetworkSelection::BssidToString(candidate.network.bssid));
        }
        if (stop) return result;
    }
    // Reached when no candidate stopped the walk. When types are checked, the first candidate has
    // passed the test at the top, so at least one attempt stands behind this result.
    return result;
}

// Runs the login script and queues its login event. The report is filled while the script runs and
// has to be complete before the event is queued, which is why the event comes last.
TalErrors ConnectPipeline::DoLoginAndQueueEvent(QV::QvString const& user, QV::QvString const& password,
                                                QV::QvString const& ssid, int signalStrength, bool freeNetwork,
                                                QV::QvString& report) {
    host_.SetScriptReporting(!freeNetwork, &report);
    // Zeroed, so that a script that fills in nothing adds 0 ms to the duration below.
    QvLoginExDiagnostics diagnostics{};
    TalErrors const result =
        host_.RunLoginScript(ssid, user, password, lastAssociationSeconds_, signalStrength, diagnostics);
    // Detaches the report again. For a free network it is a local variable of the caller, and a
    // pointer kept beyond this login would outlive it.
    host_.SetScriptReporting(false, nullptr);
    connectDurationMs_ += diagnostics.runTimeMs;
    // A login the Cancel ended says nothing of the portal: no login event ("CLOSED" or
    // "PAID_FAILURE" would blame the hotspot).
    if (result == TalErrorCancelled) return result;
    char const* const status =
        freeNetwork ? host_.GetLoginStatusForFreeErrors(result) : host_.GetLoginStatusForPaidErrors(result);
    host_.QueueLoginEvent(user, status, report, &diagnostics);
    return result;
}

// Turns the probe's outcome into a verdict. An operator network and a failed probe both return
// success and leave doLogin as it was, so the login is tried; the other outcomes clear it and
// return an error. doLogin is never set to true here, so the caller has to do that.
TalErrors ConnectPipeline::DoProbeAndQueueEvent(QV::QvString const& user, QV::QvString const& ssid,
                                                unsigned char const bssid[6], bool& doLogin, int& durationMs) {
    int64_t const start = QV::CurrentClock().NowSteadyMs();
    QvProbeResult outcome = QvProbeFailed;
    int rawCode = 0;
    TalErrors const script = host_.RunProbeScript(ssid, outcome, rawCode);
    durationMs = static_cast<int>(ElapsedMs(start));
    // A probe the Cancel ended found nothing: no verdict, no probe event.
    if (script == TalErrorCancelled) {
        doLogin = false;
        return TalErrorCancelled;
    }
    TalErrors result = TalErrorSuccess;
    if (script == TalErrorSuccess) {
        switch (outcome) {
        case QvProbeOperatorNetwork:
            // Only the two clear verdicts are cached. An indeterminate probe returns the same
            // error as a negative one but leaves the cache as it was, so it does not mark the
            // access point for later connects.
            caches_.probe.SetBssidProbeCacheResult(bssid, ProbeCache::ProbeCachePositive);
            break;
        case QvProbeNegative:
            caches_.probe.SetBssidProbeCacheResult(bssid, ProbeCache::ProbeCacheNegative);
            doLogin = false;
            result = TalErrorProbeNegative;
            break;
        case QvProbeIndeterminate:
            doLogin = false;
            result = TalErrorProbeNegative;
            break;
        case QvProbeFailed:
            break;
        }
    } else {
        QV_TRACE_ERROR(QV::QV_E_FAIL, "TAL", "TalEngine::DoProbeAndQueueEvent probe script failed with %i", script);
        doLogin = false;
        result = script;
    }
    host_.QueueProbeEvent(user, rawCode, durationMs);
    return result;
}

// Repeats lookups until one yields an address, which shows that the new association carries
// traffic. The limit is tested before a lookup, not during it, so the wait can last longer than
// the given seconds by one lookup and one pause.
TalErrors ConnectPipeline::WaitForDNS(int seconds) {
    int64_t const start = QV::CurrentClock().NowSteadyMs();
    for (int counter = 0;; ++counter) {
        // Each lookup may take seconds: a Cancel that came before it spares it.
        if (host_.TakeCancelRequest()) return TalErrorCancelled;
        if (ElapsedMs(start) > int64_t{seconds} * 1000) return TalErrorTimedOut;
        // A fresh name each time, so no cache between us and the network can answer for it.
        QV::QvString name = configuration_.GetDnsCheckHost();
        // The counter changes only the built-in name; a configured host is looked up under the
        // same name in every round.
        if (name.GetLength() == 0) name.Format("netcheck%d.services.tamsel.net", counter);
        QV::QvString address;
        QVRESULT const r = QV::IPConfig::DnsResolve(name, kDnsResolveTimeoutSeconds, address);
        // An answer without an address is not enough; it is retried like a failed lookup.
        if (!QV::Failed(r) && address.GetLength() != 0) {
            QV_TRACE_INFO("TAL", "TalEngine::WaitForDNS DnsResolve( %s ) returned %s ", (char const*)name,
                          (char const*)address);
            return TalErrorSuccess;
        }
        // A resolver has answered that the name does not exist. That is a definite reply and not a
        // network still starting up, so there is no retry.
        if (r == kIpConfigNonExistentDomain) {
            QV_TRACE_INFO("TAL", "TalEngine::WaitForDNS DnsResolve( %s ) returned QV::IPConfigErrorNonExistentDomain",
                          (char const*)name);
            return TalErrorGeneral;
        }
        QV_TRACE_INFO("TAL", "TalEngine::WaitForDNS DnsResolve( %s ) failed, Sleeping for 0.5 seconds",
                      (char const*)name);
        // Tested again because the lookup may have taken long; a Cancel that came during it does
        // not have to sit out the pause.
        if (host_.TakeCancelRequest()) return TalErrorCancelled;
        QV::CurrentClock().SleepMs(kDnsRetryMs);
    }
}

// Polls the status until it is one of the two online values. With 0 seconds or fewer it returns
// false without reading the status. Cancel requests are not looked at, so the caller waits out the
// full time.
bool ConnectPipeline::WaitUntilOnline(int seconds) {
    int64_t const start = QV::CurrentClock().NowSteadyMs();
    while (ElapsedMs(start) < int64_t{seconds} * 1000) {
        QV_TRACE_INFO("TAL", "TalEngine::WaitUntilOnline Waiting till online...");
        TalNetworkStatus const status = host_.NetworkStatus();
        if (status == TalOnline || status == TalTamselOnline) return true;
        QV::CurrentClock().SleepMs(kOnlinePollMs);
    }
    return false;
}

// Ends the current connection in one of two ways: a network the core has no record of is simply
// disassociated, while a known one is logged out and the card stays associated. Without a
// connection the result is success. The completion is fired in all three cases.
TalErrors ConnectPipeline::DisconnectNetwork(TalCompletedCallback callback, void* context) {
    TalErrors result = TalErrorSuccess;
    QV::WiFiNetwork connected;
    if (adapter_ && adapter_->GetConnectedNetwork(connected)) {
        // One byte longer than the longest SSID and zeroed, so the copied name is terminated even
        // when it fills all its bytes.
        char name[QV::WiFiNetwork::kSsidBytes + 1] = {};
        std::memcpy(name, connected.ssid, connected.BoundedSsidLength());
        QvNetwork record{};
        if (core_.GetNetwork(name, &record) != 0) {
            QV_TRACE_INFO("TAL", "TalEngine::DisconnectNetwork( Disassociating from %s )", name);
            adapter_->Disassociate(connected);
        } else {
            // Keeps the internet check out of the core while the logout runs.
            host_.AcquireCheckLock();
            QV_TRACE_INFO("TAL", "TalEngine::DisconnectNetwork( Calling Logout on %s )", name);
            result = VeskErrorToTalError(core_.Logout(name));
            // After a logout the card is still associated, so a check is requested to bring the
            // status up to date. It can start once the lock is released on the next line.
            if (result == TalErrorSuccess) host_.SignalCheckThread();
            host_.ReleaseCheckLock();
        }
    }
    host_.FireCompleted(callback, result, context);
    return result;
}

}  // namespace TamselAppLayer
