#pragma once
// What the end-to-end recovery tests share: a private folder, a sample image folder, and the
// simulated gateway as a child process on loopback with its partitions and transcript.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/cksum.h"

namespace qx::test {

namespace fs = std::filesystem;

inline std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteWhole(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A folder of its own under /tmp, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/qx-recovery-e2e-XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            m_path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty())
            fs::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& Path() const { return m_path; }

  private:
    fs::path m_path;
};

// The configuration container the gateway must hold: "LMMC", 512, length, cksum, the file.
inline std::string Wrapped(const std::string& payload, const fs::path& scratch) {
    WriteWhole(scratch, payload);
    uint32_t sum = 0;
    std::FILE* f = std::fopen(scratch.c_str(), "rb");
    if (f != nullptr) {
        CksumFile(f, &sum);
        std::fclose(f);
    }
    std::string out;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(0x434D4D4C);
    put(512);
    put(static_cast<uint32_t>(payload.size()));
    put(sum);
    return out + payload;
}

// A sample image folder; files are binary strings with the magic each stage expects.
struct SampleImages {
    std::string firmware;
    std::string record;
    std::string config;
    std::string nsp;
    std::string ker;

    static SampleImages Make(size_t firmware_size, const std::string& version) {
        SampleImages s;
        s.firmware = "hsqs";
        for (size_t i = 4; i < firmware_size; ++i)
            s.firmware.push_back(static_cast<char>(i * 7));
        s.record = std::string("\x42\xFA\xED\xFE", 4) + std::string(3000, '\x5A');
        s.config =
            "<?xml version=\"1.0\"?>\n<config version=\"" + version + "\">\n<a/>\n</config>\n";
        s.nsp = "hsqs" + std::string(1500, 'n');
        s.ker = "hsqs" + std::string(2500, 'k');
        return s;
    }
    // image/ under dir; the small images only when asked.
    void WriteTo(const fs::path& image, bool small_images) const {
        WriteWhole(image / "fw.img", firmware);
        WriteWhole(image / "rec.bin", record);
        WriteWhole(image / "config.xml", config);
        if (small_images) {
            WriteWhole(image / "nsp.sma", nsp);
            WriteWhole(image / "ker.sma", ker);
        }
    }
};

// qx-gateway-sim as a child process on loopback, control port chosen by the system.
class SimProcess {
  public:
    ~SimProcess() { Stop(); }

    // dir receives flash/ and the ready file. false when it did not come up within 10 s.
    bool Start(const fs::path& dir, const std::vector<std::string>& extra) {
        m_flash = dir / "flash";
        const fs::path ready = dir / "sim.ready";
        std::vector<std::string> args = {QX_BIN_DIR "/qx-gateway-sim",
                                         "--address",
                                         "127.0.0.1",
                                         "--control-port",
                                         "0",
                                         "--flash-dir",
                                         m_flash.string(),
                                         "--ready-file",
                                         ready.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        m_pid = fork();
        if (m_pid == 0) {
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (m_pid < 0)
            return false;
        for (int i = 0; i < 200; ++i) {
            std::ifstream in(ready);
            std::string word;
            int port = 0;
            if (in >> word >> port && word == "control" && port > 0) {
                m_port = static_cast<uint16_t>(port);
                return true;
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // SIGTERM, then SIGKILL if it has not ended within 5 s.
    void Stop() {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    uint16_t Port() const { return m_port; }
    const fs::path& FlashDir() const { return m_flash; }
    std::string Partition(int n) const { return ReadWhole(m_flash / ("mtd" + std::to_string(n))); }

    // The lines the client sent, in order; the PORT arguments (an ephemeral port) cut off.
    std::vector<std::string> ClientLines() const {
        std::vector<std::string> out;
        std::ifstream in(m_flash / "transcript.txt");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("> ", 0) != 0)
                continue;
            line = line.substr(2);
            if (line.rfind("PORT ", 0) == 0)
                line = "PORT";
            out.push_back(line);
        }
        return out;
    }

  private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
    fs::path m_flash;
};

}  // namespace qx::test
