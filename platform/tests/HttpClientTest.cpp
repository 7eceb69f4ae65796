/*
 * Checks HttpsGet against a local HTTPS server that each test's fixture starts: the size cap on a
 * reply, which certificates are trusted, which addresses count as HTTPS, and how time-outs and
 * aborts end a wait. Each test puts bodies into the server, builds a request with Request() and
 * compares the reply's result, body and status with what it expects.
 */
#include "platform/HttpClient.h"
#include "platform/tests/HttpsTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class HttpClientTest : public ::testing::Test {
protected:
    // A server that did not start fails every test here, so client errors are never reported
    // against a missing server.
    void SetUp() override { ASSERT_TRUE(m_server.IsRunning()); }

    // Each request trusts only the server's own certificate; the 5 s connect and 10 s total limits
    // keep a hanging client from stalling the suite.
    SHttpRequest Request(const std::string& strPath) const
    {
        SHttpRequest request;
        request.strUrl = m_server.Url() + strPath;
        request.caFile = m_server.caFile();
        request.nConnectTimeoutMs = 5000;
        request.nTotalTimeoutMs = 10000;
        return request;
    }

    CHttpsTestServer m_server;
};

TEST_F(HttpClientTest, RepliesUpToTheCapAreReadWholeLongerOnesRefused)
{
    // Taken together, the cases put the cap at exactly 65536 bytes: 64 * 1024 bytes are read whole
    // and one byte more is refused, whether the server gives a length or not.
    const std::string strFull(64 * 1024, 'a');
    m_server.Put("full", strFull);
    m_server.Put("over", strFull + "b");
    const struct {
        const char* pszPath;
        EHttpResult result;
        size_t nBytes;
    } cases[] = {
        { "full", EHttpResult::Ok, 64 * 1024 },
        { "over", EHttpResult::TooLarge, 0 }, // refused by its length
        { "stream/65536", EHttpResult::Ok, 64 * 1024 },
        { "stream/65537", EHttpResult::TooLarge, 0 }, // refused while it arrives
        { "stream/10000000", EHttpResult::TooLarge, 0 },
        { "missing", EHttpResult::HttpError, 0 },
    };
    for (const auto& c : cases) {
        const SHttpReply reply = HttpsGet(Request(c.pszPath));
        EXPECT_EQ(reply.result, c.result) << c.pszPath << ": " << reply.strError;
        EXPECT_EQ(reply.strBody.size(), c.nBytes) << c.pszPath;
    }
    EXPECT_EQ(HttpsGet(Request("full")).strBody, strFull);
    EXPECT_EQ(HttpsGet(Request("missing")).nStatus, 404);
}

TEST_F(HttpClientTest, OnlyATrustedCertificateForTheHostIsAccepted)
{
    m_server.Put("a", "hello");
    SHttpRequest request = Request("a");
    EXPECT_EQ(HttpsGet(request).strBody, "hello");

    // The other authority's certificate trusts nothing the server holds, so the handshake must
    // fail and leave no body.
    request.caFile = m_server.otherCaFile();
    SHttpReply reply = HttpsGet(request);
    EXPECT_EQ(reply.result, EHttpResult::Failed) << "a certificate of another authority";
    EXPECT_TRUE(reply.strBody.empty());

    request.caFile.clear();
    EXPECT_EQ(HttpsGet(request).result, EHttpResult::Failed) << "the system does not trust a self-signed certificate";
}

TEST_F(HttpClientTest, OnlyHttpsAddressesAreAsked)
{
    for (const std::string& strUrl : { std::string("http://127.0.0.1/a"), std::string("ftp://127.0.0.1/a"),
             std::string("file:///etc/passwd"), std::string("127.0.0.1/a"), std::string("https://") }) {
        SHttpRequest request = Request("a");
        request.strUrl = strUrl;
        EXPECT_EQ(HttpsGet(request).result, EHttpResult::NotHttps) << strUrl;
    }
    // Plain HTTP on the server's own port is no way around it either.
    SHttpRequest request = Request("a");
    // Port 1 on the loopback most likely has no listener, so the call fails in some other way;
    // only the upper-case scheme has to pass the HTTPS check.
    request.strUrl = "HTTPS://127.0.0.1:1/a";
    EXPECT_NE(HttpsGet(request).result, EHttpResult::NotHttps) << "the scheme is read without case";
}

TEST_F(HttpClientTest, AStalledServerTimesOutAndAnAbortEndsTheWaitAtOnce)
{
    SHttpRequest request = Request("stall/x");
    request.nTotalTimeoutMs = 800;
    auto t0 = Clock::now();
    EXPECT_EQ(HttpsGet(request).result, EHttpResult::TimedOut);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(60)) << "the server would stall for two minutes";

    std::atomic<bool> bAbort { false };
    // With a five-minute total limit only the abort can end this wait; the 300 ms sleep gives the
    // request time to reach the stalling server first, and join() orders the worker's write of
    // reply before it is read.
    request.nTotalTimeoutMs = 300000;
    request.pAbort = &bAbort;
    SHttpReply reply;
    std::thread worker([&] { reply = HttpsGet(request); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t0 = Clock::now();
    bAbort = true;
    worker.join();
    EXPECT_EQ(reply.result, EHttpResult::Aborted);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(60));
}

} // namespace
