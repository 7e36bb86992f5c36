/*
 * Fetches the directory over HTTP and hands it to the data store, which applies it. Update decides
 * whether a request is due, builds the URL and credentials from the store's configuration, sends,
 * and turns the HTTP status into a result; a complete 200 reply goes on to ApplyReply. While Send
 * runs, the header callback collects the reply's ETag, which is stored only after the reply was
 * applied and goes out with the next request. Updates run one at a time under updateLock_, while
 * CancelUpdate uses requestLock_ alone and so can interrupt one that is waiting on the network.
 */
#include "core/directory_update_client.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/configuration_imp.h"
#include "core/data_store.h"
#include "core/serializer.h"
#include "core/service_request_timeout.h"
#include "foundation/atomic_file.h"
#include "foundation/clock.h"
#include "foundation/linux_file.h"
#include "foundation/linux_http_request.h"
#include "foundation/string_conversion_util.h"
#include "foundation/string_util.h"
#include "foundation/tracer.h"
#include "foundation/uas_util.h"

namespace Tamsel {

namespace {

constexpr char kDirectoryUpdateClientModule[] = "DS";

QV::QvString Encoded(QV::QvString const& text) { return QV::StringConversionUtil::UrlEncode(text, false); }

int64_t NowSeconds() { return QV::CurrentClock().NowWallMs() / 1000; }

// Where the directory root's start tag begins ("<SwConfig", any case), or npos.
size_t FindRootTag(std::string_view body) {
    // Must stay lower case, because the comparison below lowers only the characters of the body.
    static constexpr std::string_view kRoot = "<swconfig";
    auto const found = std::search(body.begin(), body.end(), kRoot.begin(), kRoot.end(), [](char a, char b) {
        // The cast matters for bytes above 127: tolower is undefined for negative values other
        // than EOF, which a signed char could produce.
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    return found == body.end() ? std::string_view::npos : static_cast<size_t>(found - body.begin());
}

// Rewrites the ETag in "config.dat" and reloads the store, for a store that offers no setter of
// its own. The rest of the file is read back and written unchanged.
QVRESULT RewriteETag(QV::DataStore& store, QV::QvString const& etag) {
    QV::QvString const path = store.GetDataPath() + QV::DataStore::kConfigFile;
    QV::DataStore::Data data;
    {
        QV::LinuxFile file;
        if (!file.Open(path, QV::QvFile::kModeRead, false)) {
            return QV::QV_DS_E_RELOAD;
        }
        QVRESULT const read = QV::DataStore::Unserialize(file, data);
        file.Close();
        if (QV::Failed(read)) {
            return read;
        }
    }
    // Only this field changes between reading and writing, so whatever Unserialize and Serialize
    // both carry survives the rewrite.
    data.configuration.etag = etag;
    std::string bytes;
    QV::Serializer out(&bytes);
    if (!QV::DataStore::Serialize(out, data)) {
        return QV::QV_DS_E_WRITE;
    }
    if (QV::WriteFileAtomically(path, bytes.data(), bytes.size()) != QV::QV_OK) {
        return QV::QV_DS_E_WRITE;
    }
    // The store's memory still has the old ETag at this point; loading the file again brings the
    // two into line.
    return store.Init(store.GetDataPath());
}

// This has to be a template: the branch not taken is dropped at compile time only when it depends
// on Store, so a store without SetETag still compiles.
template <typename Store>
QVRESULT CommitETag(Store& store, QV::QvString const& etag) {
    if constexpr (requires { store.SetETag(etag); }) {
        return store.SetETag(etag);
    } else {
        return RewriteETag(store, etag);
    }
}

void CopyUrl(QvUpdateExDiagnostics* diagnostics, QV::QvString const& url) {
    // The extra one is the terminating zero. A URL that doesn't fit leaves requestUrl untouched
    // instead of cutting it short.
    if (url.GetLength() + 1 <= sizeof diagnostics->requestUrl) {
        std::copy_n(static_cast<char const*>(url), url.GetLength() + 1, diagnostics->requestUrl);
    }
}

}  // namespace

// Only the addresses are kept, so both objects must outlive this client.
DirectoryUpdateClient::DirectoryUpdateClient(QV::DataStore& store, ConfigurationImp& configuration)
    : store_(&store), configuration_(&configuration) {}

// The first parameter is appended straight to base, so base must already end in its separator. For
// example "u?" with protocol 1 and version 5 gives "u?protocol=1&swversion=1&currentversion=5" and
// so on. The registration number takes precedence; the serial number is sent only when there is
// none, and neither when both are empty.
QV::QvString DirectoryUpdateClient::RequestUrl(QV::QvString const& base, int protocol, int version,
                                               QV::QvString const& groupId, QV::QvString const& registrationNumber,
                                               QV::QvString const& serialNumber) {
    QV::QvString url = base + "protocol=" + QV::StringConversionUtil::int_to_str(protocol) +
                       "&swversion=1&currentversion=" + QV::StringConversionUtil::int_to_str(version) +
                       "&request=SwConfig&lang=en&groupid=" + Encoded(groupId);
    if (registrationNumber.GetLength() > 0) {
        url += QV::QvString("&reg=") + Encoded(registrationNumber);
    } else if (serialNumber.GetLength() > 0) {
        url += QV::QvString("&serialnum=") + Encoded(serialNumber);
    }
    return url;
}

QVRESULT DirectoryUpdateClient::Update(QV::QvString const& user, QV::QvString const& password,
                                       QvUpdateExDiagnostics* diagnostics, bool force) {
    std::lock_guard<std::recursive_mutex> update(updateLock_);
    cancelled_ = false;
    // Without this, a reply that has no ETag would be stored under the one left from an earlier
    // update.
    receivedETag_.Empty();

    QV::Configuration header;
    store_->GetConfigurationData(header);
    // A version above zero means there is a directory to update in place; otherwise the reply is
    // applied as a full one.
    bool const incremental = header.ver > 0;
    int64_t const now = NowSeconds();
    // Strictly greater: with lastUpdate 1000 and interval 300, an update is not due at 1300 but is
    // at 1301.
    bool const due = now - header.lastUpdate > header.interval;
    if (diagnostics != nullptr) {
        diagnostics->dueTime = header.lastUpdate != 0 ? header.lastUpdate + header.interval : now;
        diagnostics->requestTime = now;
        diagnostics->filled = 1;
    }
    if (!force && !due) {
        store_->SetUpdateStatus(QV::kDataStoreStatusNotDue);
        return QV::QV_DS_S_NOT_DUE;
    }

    QV::QvString const url = RequestUrl(header.url, header.protocol, header.ver, header.groupid,
                                        header.registrationNumber, header.serialnumber);
    QV::HttpRequestParams params;
    params.method = QV::kHttpMethodGet;
    params.userAgent = QV::UasUtil::GetUAS();
    params.url = url;
    params.followLocation = true;
    params.certificateFlags = 0;
    params.proxyType = 1;
    params.timeoutSeconds = ServiceRequestTimeout::Seconds();
    QV::LinuxHttpRequest request;
    request.Reset();
    request.SetRequestParams(params);

    QV::QvString serverUser = user;
    QV::QvString serverPassword = password;
    // Credentials are tried in order: the caller's, then the stored basic ones, then the marker
    // for both name and password. A caller's password without a user name is ignored.
    if (serverUser.GetLength() == 0) {
        QV::Credential basic;
        if (QV::Succeeded(store_->GetCredential(kBasicCredential, basic)) && basic.UserName.GetLength() > 0) {
            serverUser = basic.UserName;
            serverPassword = basic.Password;
        } else {
            serverUser = kCredentialMarker;
            serverPassword = kCredentialMarker;
        }
    }
    request.AddCredentials(QV::HttpServerAuthenticationAny, serverUser, serverPassword);
    // Lets the server answer 304 without a body when the directory is unchanged.
    if (header.etag.GetLength() > 0) {
        request.AddHttpHeader("If-None-Match", header.etag);
    }

    QV::HttpResponse response;
    QVRESULT sent = QV::QV_OK;
    {
        std::lock_guard<std::mutex> lock(requestLock_);
        // Published before the cancel flag is tested. A cancel that came earlier is seen by that
        // test, and a later one finds this pointer; in the reverse order one could slip in between
        // and reach neither.
        currentRequest_ = &request;
    }
    if (!IsCancelled()) {
        QV_TRACE(0, kDirectoryUpdateClientModule, QV::kTraceInformation, "DataStore::Update Making HTTP request, Username: %s Url: %s ",
                 static_cast<char const*>(serverUser), static_cast<char const*>(url));
        store_->SetUpdateStatus(QV::kDataStoreStatusDownloading);
        sent = request.Send(response, this, configuration_->GetEnableCellularDataUsage());
    }
    {
        std::lock_guard<std::mutex> lock(requestLock_);
        // The request is a local of this function, so the pointer is cleared under the lock before
        // it can dangle for CancelUpdate.
        currentRequest_ = nullptr;
    }
    // Tested before the send result, so a cancel is reported as such even if the request failed
    // because of it or the reply had already arrived.
    if (IsCancelled()) {
        store_->SetUpdateStatus(QV::kDataStoreStatusCancelled);
        return QV::QV_DS_S_CANCELLED;
    }
    if (diagnostics != nullptr) {
        diagnostics->expired = due ? 1 : 0;
        CopyUrl(diagnostics, url);
    }
    if (QV::Failed(sent)) {
        store_->SetUpdateStatus(QV::kDataStoreStatusFailed);
        QV_TRACE_ERROR(sent, kDirectoryUpdateClientModule, "DataStore::Update failed to download update. DS_URL: %s",
                       static_cast<char const*>(url));
        return sent == QV::QV_HTTP_E_TIMEOUT || sent == QV::QV_HTTP_E_NAME_NOT_RESOLVED ? QV::QV_DS_E_UNREACHABLE : sent;
    }

    store_->SetUpdateStatus(QV::kDataStoreStatusApplying);
    QVRESULT result = QV::QV_OK;
    int const status = response.status.code;
    if (status == 200 && !response.bodyComplete) {
        // The connection broke before the whole reply arrived: applying the part that came
        // could drop every network it did not reach.
        QV_TRACE_ERROR(QV::QV_E_FAIL, kDirectoryUpdateClientModule, "DataStore::Update reply cut short after %u bytes",
                       response.body.GetLength());
        result = QV::QV_E_FAIL;
    } else if (status == 200) {
        result = ApplyReply(response.body, incremental);
        if (diagnostics != nullptr) {
            QV::Configuration reloaded;
            // Read again because applying the reply may have changed lastUpdate and interval;
            // `header` still holds the values from before the request.
            store_->GetConfigurationData(reloaded);
            diagnostics->requestTime = reloaded.lastUpdate != 0 ? reloaded.lastUpdate + reloaded.interval : NowSeconds();
            diagnostics->filled = 0;
        }
    } else if (status == 401) {
        result = QV::QV_DS_E_HTTP_401;
    } else if (status == 404 || (status >= 500 && status <= 510)) {
        result = QV::QV_DS_E_SERVER;
    } else if (status == 304) {
        result = QV::QV_DS_S_NO_UPDATE;
    } else {
        QV_TRACE_ERROR(QV::QV_DS_E_HTTP_OTHER, kDirectoryUpdateClientModule, "DataStore::Update failed with an http status of %d", status);
        result = QV::QV_DS_E_HTTP_OTHER;
    }
    if (QV::Failed(result)) {
        store_->SetUpdateStatus(QV::kDataStoreStatusFailed);
        QV_TRACE_ERROR(result, kDirectoryUpdateClientModule, "DataStore::Update failed apply update");
    }
    // Reached after a failed status as well as a good one. When the store has expired, the outcome
    // of the restore replaces the result so far, so a 401, for instance, is no longer what the
    // caller sees.
    if (store_->IsExpired()) {
        QV_TRACE(0, kDirectoryUpdateClientModule, QV::kTraceInformation,
                 "DataStore::Update restoring default config, validation period has expired.");
        result = store_->Restore(false);
    }
    return result;
}

// Applies a downloaded directory and then records its ETag. A body without the root tag is refused
// before the store is touched.
QVRESULT DirectoryUpdateClient::ApplyReply(QV::QvString const& body, bool incremental) {
    std::string_view const text = body.View();
    size_t const root = FindRootTag(text);
    if (root == std::string_view::npos) {
        QV_TRACE_ERROR(QV::QV_DS_E_NO_DIRECTORY, kDirectoryUpdateClientModule, "DataStore::Update the reply holds no directory");
        return QV::QV_DS_E_NO_DIRECTORY;
    }
    size_t const close = text.find('>', root);
    // Used for the trace only. With the tag from 40 to 100 it takes 61 characters; an unclosed tag
    // gives at most 200, and a very long one is cut at 400.
    std::string const tag(text.substr(root, close == std::string_view::npos ? 200 : close - root + 1).substr(0, 400));
    QV_TRACE(0, kDirectoryUpdateClientModule, QV::kTraceInformation, "DataStore::Update reply %s", tag.c_str());

    QVRESULT const applied = incremental ? store_->ApplyIncrementalUpdate(body) : store_->ApplyFullUpdate(body, false);
    // The old ETag stays in these cases. Keeping the new one would make the server answer 304 for
    // a directory that was not applied.
    if (QV::Failed(applied) || applied == QV::QV_DS_S_CANCELLED) {
        return applied;
    }
    // Only now does the reply's ETag describe what the store holds.
    QV::Configuration current;
    store_->GetConfigurationData(current);
    // Skips the write when the tag is unchanged. An empty received tag also counts as a change and
    // clears the old one, so the next request goes out unconditionally.
    if (!(current.etag == receivedETag_)) {
        QVRESULT const committed = CommitETag(*store_, receivedETag_);
        // Traced but not returned, since the directory itself was applied; a stale tag affects
        // only the next conditional request.
        if (QV::Failed(committed)) {
            QV_TRACE_ERROR(committed, kDirectoryUpdateClientModule, "DataStore::Update could not keep the reply's ETag");
        }
    }
    return applied;
}

QVRESULT DirectoryUpdateClient::CancelUpdate() {
    std::lock_guard<std::mutex> lock(requestLock_);
    // Set even when no request is current, so an update that is still preparing skips its send.
    // The next Update clears it.
    cancelled_ = true;
    if (currentRequest_ != nullptr) {
        currentRequest_->Cancel();
    }
    return QV::QV_OK;
}

void DirectoryUpdateClient::OnStatus(QV::HttpStatusCode) {}

void DirectoryUpdateClient::OnHeader(QV::QvString& name, QV::QvString& value) {
    if (QV::StringUtil::CompareLowerCase(name, "etag")) {
        // Each matching header overwrites the last, so the final ETag received during the send is
        // the one kept.
        receivedETag_ = value;
    }
}

void DirectoryUpdateClient::OnProgressPercent(int percent) { store_->setUpdateProgress(percent); }

// Nothing to collect here, as Update takes the whole body from the response once Send returns.
void DirectoryUpdateClient::OnMessageBody(int, QV::QvString&) {}

}  // namespace Tamsel
