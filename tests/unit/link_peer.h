#pragma once
// A loopback peer for the link's tests: it accepts one connection and plays a script of exact
// bytes, pauses, received lines, a close or a reset. Every wait in it is bounded.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace qx::test {

inline constexpr int64_t kPeerWaitMs = 5000;

class ScriptedPeer;
using PeerStep = std::function<bool(ScriptedPeer&)>;

class ScriptedPeer {
  public:
    explicit ScriptedPeer(std::vector<PeerStep> script, const char* address = "127.0.0.1")
        : m_script(std::move(script)) {
        m_listener = platform::TcpSocket();
        platform::SetOption(m_listener, platform::SocketOption::kReuseAddress, true);
        platform::Bind(m_listener, platform::MakeAddress(platform::Ipv4(address), 0));
        platform::Listen(m_listener, 4);
        platform::Endpoint chosen;
        platform::LocalAddress(m_listener, &chosen);
        m_port = chosen.port;
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedPeer() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
        platform::CloseSocket(m_conn);
        platform::CloseSocket(m_listener);
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    uint16_t port() const { return m_port; }
    int conn() const { return m_conn; }

    // Lines the peer received (with their line end), once the script has finished or stopped.
    std::vector<std::string> Received() {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs), [this] { return m_done; });
        return m_received;
    }
    // The last line received so far; for the script's own steps.
    std::string LastReceived() {
        std::lock_guard lock(m_mutex);
        return m_received.empty() ? std::string() : m_received.back();
    }
    void AddReceived(std::string line) {
        std::lock_guard lock(m_mutex);
        m_received.push_back(std::move(line));
    }

    // Reads one line (up to LF) from the connection; false when none came in time.
    bool ReadOneLine() {
        std::string line;
        while (line.empty() || line.back() != '\n') {
            if (platform::WaitReadable(m_conn, kPeerWaitMs) != platform::Wait::kReady)
                return false;
            char c;
            if (platform::Receive(m_conn, &c, 1) != 1)
                return false;
            line.push_back(c);
        }
        AddReceived(std::move(line));
        return true;
    }

    // Waits (bounded) until the destructor runs; a pause that a test's end cuts short.
    void PauseMs(int ms) {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; });
    }

    void CloseConn() {
        platform::CloseSocket(m_conn);
        m_conn = -1;
    }
    void ResetConn() {
        platform::SetResetOnClose(m_conn);
        CloseConn();
    }

  private:
    void Run() {
        m_conn = platform::AcceptTimed(m_listener, kPeerWaitMs);
        if (m_conn >= 0) {
            for (auto& step : m_script) {
                if (!step(*this))
                    break;
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        // Stay connected until the test ends, so that a script's end is not a close.
        PauseMs(30000);
    }

    std::vector<PeerStep> m_script;
    int m_listener = -1;
    int m_conn = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    bool m_done = false;
    std::vector<std::string> m_received;
};

inline PeerStep Send(std::string bytes) {
    return [bytes = std::move(bytes)](ScriptedPeer& p) {
        // A short limit: a test that stops reading must not keep the peer for long.
        return platform::SendAll(p.conn(), bytes.data(), bytes.size(), 2000) == 1;
    };
}
inline PeerStep Pause(int ms) {
    return [ms](ScriptedPeer& p) {
        p.PauseMs(ms);
        return true;
    };
}
inline PeerStep ExpectLine() {
    return [](ScriptedPeer& p) { return p.ReadOneLine(); };
}
inline PeerStep CloseNow() {
    return [](ScriptedPeer& p) {
        p.CloseConn();
        return false;
    };
}
inline PeerStep ResetNow() {
    return [](ScriptedPeer& p) {
        p.ResetConn();
        return false;
    };
}
inline PeerStep Do(std::function<bool(ScriptedPeer&)> fn) {
    return fn;
}

}  // namespace qx::test
