#pragma once
// What both socket back ends do alike with the system's types, written once: the conversions
// between an Endpoint and the system's IPv4 address, and one poll over PollEntry lists with the
// stop signal, its answer read back into the entries. Only for platform/posix/socket_posix.cpp
// and platform/win32/socket_win32.cpp, after their system's socket headers (<netinet/in.h>,
// <arpa/inet.h> and <poll.h>, or <winsock2.h>), which give sockaddr_in, htons and the POLL*
// events the same names on both systems. The calls themselves stay in the back ends.
#include <cstddef>
#include <span>
#include <vector>

#include "platform/socket.h"
#include "platform/socket_backend.h"

namespace qx::platform::detail {

inline sockaddr_in ToSystem(const Endpoint& e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(e.port);
    a.sin_addr.s_addr = e.address;
    return a;
}

inline Endpoint FromSystem(const sockaddr_in& a) {
    return Endpoint{static_cast<uint32_t>(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

// The endpoint that a call like getsockname or getpeername gives: call(address, length) with the
// system's types, 0 on success. 1 with *out set, or 0.
template <class Length, class Call>
int ReadEndpoint(Call call, Endpoint* out) {
    sockaddr_in a{};
    Length len = sizeof a;
    if (call(reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    *out = FromSystem(a);
    return 1;
}

// The poll entries of one wait, in order, and the stop signal's last when there is one.
template <class PollFd, class Handle>
std::vector<PollFd> PollSet(std::span<const PollEntry> entries, const Handle* wake) {
    std::vector<PollFd> fds;
    fds.reserve(entries.size() + 1);
    for (const PollEntry& e : entries) {
        PollFd fd{};
        fd.fd = static_cast<Handle>(e.socket);
        fd.events = static_cast<short>(e.writable ? POLLOUT : POLLIN);
        fds.push_back(fd);
    }
    if (wake != nullptr) {
        PollFd fd{};
        fd.fd = *wake;
        fd.events = POLLIN;
        fds.push_back(fd);
    }
    return fds;
}

// What a poll that answered n >= 0 says, read into the entries: an entry is ready when it can
// be read (or written), or when it was closed or failed, so that its call finds out which;
// invalid when the system does not know it.
template <class PollFd>
PollResult ReadPollSet(std::span<PollEntry> entries, std::span<const PollFd> fds, bool with_wake,
                       int n, bool* woken) {
    *woken = with_wake && fds.size() > entries.size() && fds[entries.size()].revents != 0;
    for (size_t i = 0; i < entries.size() && i < fds.size(); ++i) {
        entries[i].ready = (fds[i].revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) != 0;
        entries[i].invalid = (fds[i].revents & POLLNVAL) != 0;
    }
    return n == 0 ? PollResult::kNone : PollResult::kSome;
}

// One poll over entries and the stop signal (wake, when there is one) with the system's call:
// poll(fds, count, timeout_ms) answers as poll() does, interrupted() tells whether its failure
// was an interrupted call.
template <class PollFd, class Handle, class Poll, class Interrupted>
PollResult PollEntries(std::span<PollEntry> entries, const Handle* wake, int timeout_ms,
                       bool* woken, Poll poll, Interrupted interrupted) {
    std::vector<PollFd> fds = PollSet<PollFd, Handle>(entries, wake);
    *woken = false;
    const int n = poll(fds.data(), fds.size(), timeout_ms);
    if (n < 0)
        return interrupted() ? PollResult::kInterrupted : PollResult::kError;
    return ReadPollSet<PollFd>(entries, fds, wake != nullptr, n, woken);
}

}  // namespace qx::platform::detail
