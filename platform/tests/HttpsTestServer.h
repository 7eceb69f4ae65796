/*
 * Starts a local HTTPS server in the constructor: a private temporary folder, two self-signed
 * certificates made by openssl, a Python script written next to them, and the interpreter spawned
 * with its stdout on a pipe from which the port is read. Any failure on that path leaves the port
 * at 0, so IsRunning() is false; failures are also reported to gtest. Put() writes files into the
 * "www" folder the script serves. The destructor kills and reaps the process, closes the pipe and
 * deletes the folder.
 */
#pragma once
// A local HTTPS server for tests: python3's HTTP server behind TLS, on
// 127.0.0.1 at a free port, with a self-signed certificate made for it by
// openssl (valid for 127.0.0.1 and localhost). Only a client that is handed
// caFile() trusts it. It serves the files under root() and, for tests of
// limits:
//   /stall/...     accepts the request and answers nothing for two minutes
//   /stream/<n>    n bytes without a length (the end is the connection's end)
// A second self-signed certificate, otherCaFile(), trusts nothing the
// server holds.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawnp so openssl and python3 get this process's environment, after the
// constructor has removed the proxy variables from it.
extern char** environ;

class CHttpsTestServer {
public:
    CHttpsTestServer()
    {
        char tmpl[] = "/tmp/vxhttpsXXXXXX";
        // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700; on failure
        // the constructor returns with no server.
        if (::mkdtemp(tmpl) == nullptr)
            return;
        m_dir = tmpl;
        std::filesystem::create_directory(m_dir / "www");
        // The server is reached directly, never through a proxy.
        for (const char* psz : { "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            ::unsetenv(psz);
        if (!MakeCertificate("server") || !MakeCertificate("other"))
            return;
        std::ofstream(m_dir / "server.py") << kScript;
        Spawn();
    }
    // The script serves forever, so only SIGKILL ends it; waitpid then reaps it so no zombie
    // remains. The error_code overload keeps remove_all from throwing out of a destructor.
    ~CHttpsTestServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_fdOut >= 0)
            ::close(m_fdOut);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    CHttpsTestServer(const CHttpsTestServer&) = delete;
    CHttpsTestServer& operator=(const CHttpsTestServer&) = delete;

    bool IsRunning() const { return m_nPort > 0; }
    // "https://127.0.0.1:<port>/"
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(m_nPort) + "/"; }
    // The certificate is self-signed, so the server's own certificate is also the authority a
    // client must trust.
    std::filesystem::path caFile() const { return m_dir / "server.pem"; }
    std::filesystem::path otherCaFile() const { return m_dir / "other.pem"; }
    // Writes a file the server serves at "/<relative>".
    void Put(const std::string& strRelative, const std::string& strBody) const
    {
        const std::filesystem::path path = m_dir / "www" / strRelative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << strBody;
    }

private:
    // The script takes the folder, certificate and key as arguments. HTTP/1.0 ends the connection
    // after each reply, which is what marks the end of a /stream body. Port 0 lets the system pick
    // a free port, printed with flush so the parent's read sees it at once. Paths with ".." or no
    // parts get 404, so only files under root are served. daemon_threads keeps stalled handlers
    // from holding up exit, and handle_error keeps clients that leave early from printing
    // tracebacks.
    static constexpr const char* kScript = R"PY(
import http.server, os, ssl, sys, time
root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def log_message(self, *args):
        pass
    def do_GET(self):
        parts = [p for p in self.path.split("?")[0].split("/") if p]
        if parts and parts[0] == "stall":
            time.sleep(120)
            return
        if len(parts) == 2 and parts[0] == "stream":
            self.send_response(200)
            self.end_headers()
            self.wfile.write(b"x" * int(parts[1]))
            return
        if ".." in parts or not parts:
            self.send_error(404)
            return
        path = os.path.join(root, *parts)
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    def handle_error(self, request, client_address):
        pass

server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

    // Runs a program found on PATH to its end, with its output and errors sent to /dev/null, and
    // returns its exit code; -1 when it could not be started or did not exit normally (a signal
    // ended it).
    static int Run(std::vector<std::string> args)
    {
        // args is taken by value, so its strings outlive the spawn and can hand out the non-const
        // char* that argv needs.
        std::vector<char*> argv;
        for (std::string& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int r = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (r != 0)
            return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool MakeCertificate(const std::string& strName)
    {
        const std::string strKey = (m_dir / (strName + ".key")).string();
        const std::string strCert = (m_dir / (strName + ".pem")).string();
        const int r = Run({ "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", strKey, "-out", strCert, "-days", "2", "-subj", "/CN=localhost", "-addext",
            "subjectAltName=IP:127.0.0.1,DNS:localhost" });
        EXPECT_EQ(r, 0) << "openssl could not make a certificate";
        return r == 0;
    }

    // The pipe's write end becomes the child's stdout, and the child closes its copy of the read
    // end.
    void Spawn()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // The system's interpreter when there is one (a user's shim in front
        // of it may take seconds to start).
        const std::string strPython = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        std::vector<std::string> args { strPython, (m_dir / "server.py").string(), (m_dir / "www").string(),
            (m_dir / "server.pem").string(), (m_dir / "server.key").string() };
        std::vector<char*> argv;
        for (std::string& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const int r = ::posix_spawnp(&m_pid, strPython.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_fdOut = fds[0];
        // m_pid is set back to -1, so the destructor does not signal a pid the failed spawn may
        // have left behind.
        if (r != 0) {
            m_pid = -1;
            ADD_FAILURE() << "python3 could not be started";
            return;
        }
        // The server prints its port once it listens.
        std::string strLine;
        // Reads until a full line or 20 s have passed; the 100 ms poll lets the deadline be
        // checked, and a read of 0 or less means the child closed its stdout, most likely by
        // exiting.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (strLine.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p { m_fdOut, POLLIN, 0 };
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[64];
            const ssize_t n = ::read(m_fdOut, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            strLine.append(buffer, static_cast<size_t>(n));
        }
        // atoi reads the leading digits, e.g. "43817\n" gives 43817; an empty or garbled line
        // gives 0, so IsRunning() stays false.
        m_nPort = std::atoi(strLine.c_str());
        EXPECT_GT(m_nPort, 0) << "the test server did not start";
    }

    // m_pid is -1 while no child exists; m_fdOut stays open for the server's life and is closed by
    // the destructor; m_nPort is 0 until a port was read.
    std::filesystem::path m_dir;
    pid_t m_pid = -1;
    int m_fdOut = -1;
    int m_nPort = 0;
};
