#pragma once
// A small, strict client for the simulator's control service: exact lines out, every read with
// a time limit, and the way a read ended (line, close, reset, silence) kept apart.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::test {

enum class ReadEnd { kLine, kClosed, kReset, kSilent };

struct Reply {
    ReadEnd end = ReadEnd::kLine;
    int code = -1;                   // code of the final line; -1 when the reply did not end
    std::vector<std::string> lines;  // without CR LF
};

class SimClient {
  public:
    ~SimClient() {
        Close();
        if (m_listener >= 0)
            close(m_listener);
    }

    bool Connect(uint16_t port, const char* address = "127.0.0.1") {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        return connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void Close() {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

    bool Send(const std::string& bytes) {
        return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == long(bytes.size());
    }

    // One line ending in LF, within timeout_ms.
    ReadEnd ReadLine(std::string* line, int timeout_ms = 5000) {
        line->clear();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const auto nl = m_pending.find('\n');
            if (nl != std::string::npos) {
                *line = m_pending.substr(0, nl);
                m_pending.erase(0, nl + 1);
                if (!line->empty() && line->back() == '\r')
                    line->pop_back();
                return ReadEnd::kLine;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return ReadEnd::kSilent;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0)
                continue;
            char buf[4096];
            const long n = recv(m_fd, buf, sizeof buf, 0);
            if (n == 0)
                return ReadEnd::kClosed;
            if (n < 0)
                return errno == ECONNRESET ? ReadEnd::kReset : ReadEnd::kClosed;
            m_pending.append(buf, size_t(n));
        }
    }

    // Lines up to one that has three digits and a blank (or nothing) after them.
    Reply ReadReply(int timeout_ms = 5000) {
        Reply r;
        for (int i = 0; i < 100; ++i) {
            std::string line;
            r.end = ReadLine(&line, timeout_ms);
            if (r.end != ReadEnd::kLine)
                return r;
            r.lines.push_back(line);
            const bool final_line = line.size() >= 3 && isdigit((unsigned char)line[0]) &&
                                    isdigit((unsigned char)line[1]) &&
                                    isdigit((unsigned char)line[2]) &&
                                    (line.size() == 3 || line[3] == ' ');
            if (final_line) {
                r.code = std::stoi(line.substr(0, 3));
                return r;
            }
        }
        return r;
    }

    Reply Command(const std::string& line, int timeout_ms = 5000) {
        if (!Send(line + "\r\n"))
            return Reply{ReadEnd::kClosed, -1, {}};
        return ReadReply(timeout_ms);
    }

    bool Login(const std::string& credential = "kelp7") {
        if (ReadReply().code != 220)
            return false;
        Command("USER " + credential);
        return Command("PASS " + credential).code == 230;
    }

    // Listens on 127.0.0.1 and answers the PORT argument that announces it.
    std::string Listen() {
        if (m_listener >= 0)
            close(m_listener);
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listener, 1);
        socklen_t len = sizeof a;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        const unsigned port = ntohs(a.sin_port);
        return "127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
    }

    // Accepts the simulator's data connection within timeout_ms; -1 if none came.
    int Accept(int timeout_ms = 5000) {
        pollfd p{m_listener, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return -1;
        return accept(m_listener, nullptr, nullptr);
    }

    // Sends bytes on an accepted data connection and closes it; true when all went out.
    static bool SendAndClose(int data, const std::string& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            const long n = send(data, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            at += size_t(n);
        }
        close(data);
        return at == bytes.size();
    }

  private:
    int m_fd = -1;
    int m_listener = -1;
    std::string m_pending;
};

}  // namespace qx::test
