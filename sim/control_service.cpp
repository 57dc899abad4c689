/*
 * Accepts control connections on one IPv4 address and runs a ControlSession for each, on a thread
 * of its own or, with once, on the calling thread. Listen has to succeed before Serve, which takes
 * its connections from the listener opened there. Serve joins its threads before it returns, so
 * the context they share must live at least until then.
 */
#include "sim/control_service.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <list>
#include <memory>
#include <thread>

#include "platform/shutdown.h"

namespace qx::sim {
namespace {

struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
};

void RunSession(ServiceContext* context, platform::Socket s) {
    ControlSession session(context, s);
    session.Run();
}

}  // namespace

ControlService::~ControlService() {
    platform::CloseSocket(m_listener);
}

int ControlService::Listen(const std::string& address, uint16_t port, std::string* why) {
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) {
        *why = "bad control address " + address;
        return 0;
    }
    m_listener = platform::TcpSocket();
    if (m_listener < 0) {
        *why = std::string("socket: ") + std::strerror(errno);
        return 0;
    }
    platform::SetOption(m_listener, platform::SocketOption::kReuseAddress, true);
    if (!platform::Bind(m_listener, platform::MakeAddress(a.s_addr, port)) ||
        !platform::Listen(m_listener, 8)) {
        *why = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
               std::strerror(errno);
        return 0;
    }
    // With port 0 the system picks a free port, so the real number is read back for Port().
    platform::Endpoint bound;
    platform::LocalAddress(m_listener, &bound);
    m_port = bound.port;
    return 1;
}

void ControlService::Serve(ServiceContext* context, bool once) {
    std::list<Worker> workers;
    auto reap = [&workers](bool all) {
        for (auto it = workers.begin(); it != workers.end();) {
            if (all || it->done.load()) {
                // A std::thread destroyed while joinable ends the program, so the join comes
                // before the erase.
                it->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    };
    while (!platform::ShutdownRequested()) {
        // The timeout lets the loop look for a shutdown request and join finished threads even
        // when nobody connects.
        const platform::Socket s = platform::AcceptTimed(m_listener, 1000);
        reap(false);
        if (s < 0)
            continue;
        if (once) {
            // The listener closes first, so that a second client is refused rather than queued.
            platform::CloseSocket(m_listener);
            m_listener = platform::kNoSocket;
            RunSession(context, s);
            break;
        }
        // A list keeps its elements in place, so the reference the thread holds stays valid while
        // others are erased.
        auto& w = workers.emplace_back();
        w.thread = std::thread([context, s, &w] {
            RunSession(context, s);
            w.done.store(true);
        });
    }
    reap(true);
}

}  // namespace qx::sim
