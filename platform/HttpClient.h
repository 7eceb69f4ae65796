#pragma once
// One HTTPS GET with everything bounded: only https addresses, the server's
// certificate and host name checked, a connect and a total time limit, a cap
// on the reply's size, and an abort flag that another thread may set (the
// request then ends within about 100 ms). No redirects are followed.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>

struct SHttpRequest {
    // An https:// address; any other scheme is refused before connecting.
    std::string strUrl;
    std::string strUserAgent;
    // Certificates of the authorities to trust; empty: the system's.
    std::filesystem::path caFile;
    int nConnectTimeoutMs = 10000;
    int nTotalTimeoutMs = 30000;
    // Replies longer than this are refused (nothing of them is kept).
    size_t nMaxBytes = 64 * 1024;
    // Set by another thread to end the request early; may be null.
    const std::atomic<bool>* pAbort = nullptr;
};

enum class EHttpResult {
    Ok, // status 200, the whole reply read
    NotHttps, // the address is not an https address
    Failed, // no connection, a refused certificate, a broken transfer
    HttpError, // a status other than 200
    TooLarge, // the reply is longer than the cap
    TimedOut,
    Aborted,
};

struct SHttpReply {
    EHttpResult result = EHttpResult::Failed;
    long nStatus = 0;
    std::string strBody;
    // What went wrong, for a log line; empty on success.
    std::string strError;
};

SHttpReply HttpsGet(const SHttpRequest& request);
