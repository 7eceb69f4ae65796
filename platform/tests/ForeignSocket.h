#pragma once

// A process of another user (nobody) bound to a link socket's path, answering
// every request with its message id, as a squatter would. Only root can
// start one; the caller kills and reaps it.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace link_test {

// The child's pid once it listens as nobody; -1 when it could not be made.
inline pid_t StartForeignSocket(const std::filesystem::path& path)
{
    int pipefd[2];
    if (::pipe(pipefd) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        bool bOk = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        bOk = bOk && ::setgid(65534) == 0 && ::setuid(65534) == 0 && ::listen(s, 4) == 0;
        const char c = bOk ? '1' : '0';
        (void)!::write(pipefd[1], &c, 1);
        for (;;) {
            const int conn = ::accept(s, nullptr, nullptr);
            uint8_t header[12];
            if (conn >= 0 && ::recv(conn, header, sizeof(header), MSG_WAITALL) == 12)
                (void)!::send(conn, header, 4, MSG_NOSIGNAL); // echoes the message id
            ::close(conn);
        }
    }
    char c = 0;
    const bool bListening = pid > 0 && ::read(pipefd[0], &c, 1) == 1 && c == '1';
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    if (pid > 0 && !bListening) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

} // namespace link_test
