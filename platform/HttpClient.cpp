/*
 * Fetches one https address into a string with curl. It drives a multi handle in a loop so the
 * request can check its abort flag about every 100 ms. The write callback caps the body at
 * nMaxBytes. After the loop, the abort flag, the transfer's result code and the HTTP status are
 * sorted into one EHttpResult. The body is kept only for Ok.
 */
#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace {

// How often a running request looks at its abort flag.
constexpr int kPollMs = 100;

// State shared with OnData through CURLOPT_WRITEDATA. bTooLarge tells the later classification
// that the callback, not the network, stopped the transfer.
struct SReceiver {
    std::string* pBody = nullptr;
    size_t nMaxBytes = 0;
    bool bTooLarge = false;
};

size_t OnData(char* pData, size_t nSize, size_t nCount, void* pUser)
{
    auto* pReceiver = static_cast<SReceiver*>(pUser);
    const size_t nBytes = nSize * nCount;
    // Comparing the chunk with the room left avoids overflowing size + nBytes. For example, with a
    // limit of 1000, a body of 900 and a chunk of 200, 200 > 100 stops the transfer with a write
    // error.
    if (nBytes > pReceiver->nMaxBytes - pReceiver->pBody->size()) {
        pReceiver->bTooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    pReceiver->pBody->append(pData, nBytes);
    return nBytes;
}

bool IsHttpsUrl(const std::string& strUrl)
{
    static const char kScheme[] = "https://";
    // The scheme must be followed by at least one character, and it is compared without regard to
    // case.
    if (strUrl.size() <= sizeof(kScheme) - 1)
        return false;
    for (size_t i = 0; i < sizeof(kScheme) - 1; ++i)
        if (std::tolower(static_cast<unsigned char>(strUrl[i])) != kScheme[i])
            return false;
    return true;
}

void InitCurlOnce()
{
    static std::once_flag s_once;
    // curl_global_init is not thread-safe, so call_once runs it once for all threads.
    std::call_once(s_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SEasyDeleter {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct SMultiDeleter {
    void operator()(CURLM* p) const { curl_multi_cleanup(p); }
};

} // namespace

SHttpReply HttpsGet(const SHttpRequest& request)
{
    SHttpReply reply;
    if (!IsHttpsUrl(request.strUrl)) {
        reply.result = EHttpResult::NotHttps;
        reply.strError = "not an https address";
        return reply;
    }
    InitCurlOnce();
    std::unique_ptr<CURL, SEasyDeleter> pEasy(curl_easy_init());
    std::unique_ptr<CURLM, SMultiDeleter> pMulti(curl_multi_init());
    if (!pEasy || !pMulti) {
        reply.strError = "the HTTP library could not be set up";
        return reply;
    }
    CURL* h = pEasy.get();
    SReceiver receiver { &reply.strBody, request.nMaxBytes, false };
    char szError[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, request.strUrl.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are not followed, so a redirect reply ends as HttpError with its status.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, request.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.nConnectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.nTotalTimeoutMs));
    // This rejects a reply whose announced length is too large. OnData catches replies that
    // announce no length.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.nMaxBytes));
    // Timeouts then work without signals, which a multithreaded program needs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &receiver);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, szError);
    if (!request.strUserAgent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, request.strUserAgent.c_str());
    // No cached replies anywhere on the way.
    curl_slist* pHeaders = curl_slist_append(nullptr, "Cache-Control: no-cache");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, pHeaders);

    curl_multi_add_handle(pMulti.get(), h);
    bool bAborted = false;
    int nRunning = 1;
    while (nRunning > 0) {
        if (curl_multi_perform(pMulti.get(), &nRunning) != CURLM_OK)
            break;
        if (nRunning == 0)
            break;
        // The flag is seen only between perform steps, so an abort takes effect within about
        // kPollMs.
        if (request.pAbort != nullptr && request.pAbort->load()) {
            bAborted = true;
            break;
        }
        curl_multi_poll(pMulti.get(), nullptr, 0, kPollMs, nullptr);
    }
    // This value remains when no done message arrives, as after an abort or a failed perform.
    CURLcode code = CURLE_FAILED_INIT;
    int nLeft = 0;
    while (CURLMsg* pMsg = curl_multi_info_read(pMulti.get(), &nLeft))
        if (pMsg->msg == CURLMSG_DONE && pMsg->easy_handle == h)
            code = pMsg->data.result;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.nStatus);
    curl_multi_remove_handle(pMulti.get(), h);
    curl_slist_free_all(pHeaders);

    if (bAborted) {
        reply.result = EHttpResult::Aborted;
        reply.strError = "aborted";
    } else if (receiver.bTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        reply.result = EHttpResult::TooLarge;
        reply.strError = "the reply is longer than " + std::to_string(request.nMaxBytes) + " bytes";
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        reply.result = EHttpResult::TimedOut;
        reply.strError = szError[0] != 0 ? szError : curl_easy_strerror(code);
    } else if (code != CURLE_OK) {
        reply.result = EHttpResult::Failed;
        reply.strError = szError[0] != 0 ? szError : curl_easy_strerror(code);
    } else if (reply.nStatus != 200) {
        reply.result = EHttpResult::HttpError;
        reply.strError = "HTTP status " + std::to_string(reply.nStatus);
    } else {
        reply.result = EHttpResult::Ok;
    }
    // A failed or partial body never reaches the caller.
    if (reply.result != EHttpResult::Ok)
        reply.strBody.clear();
    return reply;
}
