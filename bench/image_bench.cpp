// Figures for the image preparation: CksumFile against the system's cksum on the same files,
// a scan of a 10,000-file tree, and the image plan's check of a folder holding 10,000 files
// beside a real-sized release (the check that runs before the gateway is touched) against one
// walk of find over the same tree. Generated files live in a scratch folder under /tmp.
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "image/cksum.h"
#include "image/file_finder.h"
#include "recovery/image_plan.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

bool MakeFile(const std::string& path, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    std::mt19937_64 gen(size);
    std::vector<uint64_t> block(8192);
    bool ok = true;
    for (size_t left = size; left > 0 && ok;) {
        for (auto& w : block) {
            w = gen();
        }
        const size_t n = std::min(left, block.size() * sizeof(uint64_t));
        ok = std::fwrite(block.data(), 1, n, f) == n;
        left -= n;
    }
    return std::fclose(f) == 0 && ok;
}

// Seconds of one CksumFile over path (open, sum, close), or a negative value on failure.
double TimeOurs(const std::string& path, uint32_t* sum) {
    const auto start = Clock::now();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return -1;
    }
    const int ok = qx::CksumFile(f, sum);
    std::fclose(f);
    return ok ? Seconds(start) : -1;
}

// Seconds of one run of a system program with these arguments, output discarded.
double TimeProgram(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return Seconds(start);
}

// Seconds of one run of the system's cksum over path.
double TimeSystem(const std::string& path) {
    return TimeProgram({"cksum", path});
}

template <typename F>
double Best(int runs, F f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double t = f();
        if (t < 0) {
            return -1;
        }
        best = std::min(best, t);
    }
    return best;
}

bool CompareCksum(const std::string& path, size_t size, const char* label, int runs) {
    if (!MakeFile(path, size)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    uint32_t sum = 0;
    TimeOurs(path, &sum);  // warms the page cache
    // Side by side: each run of ours is followed by one of the system's, so that both see the
    // same load on the machine.
    double ours = 1e30;
    double system = 1e30;
    for (int i = 0; i < runs && ours >= 0 && system >= 0; ++i) {
        const double a = TimeOurs(path, &sum);
        const double b = TimeSystem(path);
        ours = a < 0 ? -1 : std::min(ours, a);
        system = b < 0 ? -1 : std::min(system, b);
    }
    if (ours < 0 || system < 0) {
        std::fprintf(stderr, "cksum of %s failed\n", label);
        return false;
    }
    const double mib = static_cast<double>(size) / 1048576.0;
    std::printf(
        "cksum %-8s  CksumFile %10.3f ms (%7.0f MiB/s)   system cksum %10.3f ms   "
        "ratio %.2f   (best of %d)\n",
        label, ours * 1e3, mib / ours, system * 1e3, ours / system, runs);
    return true;
}

bool ScanTree(const std::string& root) {
    const int kFolders = 100;
    const int kFilesPerFolder = 100;
    if (mkdir(root.c_str(), 0755) != 0) {
        return false;
    }
    for (int d = 0; d < kFolders; ++d) {
        const std::string folder = root + "/f" + std::to_string(d / 10) + "/s" + std::to_string(d);
        mkdir((root + "/f" + std::to_string(d / 10)).c_str(), 0755);
        if (mkdir(folder.c_str(), 0755) != 0) {
            return false;
        }
        for (int i = 0; i < kFilesPerFolder; ++i) {
            const std::string name =
                folder + "/file" + std::to_string(i) + (i == 0 ? ".img" : ".dat");
            const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) {
                return false;
            }
            close(fd);
        }
    }
    size_t found = 0;
    size_t folders = 0;
    const double best = Best(5, [&] {
        const auto start = Clock::now();
        qx::FileFinder finder;
        finder.SetRoot(root, true);
        finder.Search("*.img", true, false);
        found = finder.Results().size();
        folders = finder.Folders().size();
        return Seconds(start);
    });
    std::printf(
        "scan  %d files in %zu folders: SetRoot + Search(\"*.img\") %.3f ms, %zu found "
        "(best of 5)\n",
        kFolders * kFilesPerFolder, folders, best * 1e3, found);
    return found == static_cast<size_t>(kFolders);
}

bool WriteText(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// A release as it ships (a 3 MiB firmware, the binary, the configuration, both small images)
// in a folder that also holds 10,000 other files in 100 sub-folders.
bool CheckPlan(const std::string& root) {
    constexpr int kFolders = 100;
    constexpr int kFilesPerFolder = 100;
    if (mkdir(root.c_str(), 0755) != 0)
        return false;
    std::string firmware = "hsqs";
    firmware.resize(3u * 1048576u, 'f');
    const bool written =
        WriteText(root + "/fw.img", firmware) &&
        WriteText(root + "/rec.bin",
                  std::string("\x42\xFA\xED\xFE", 4) + std::string(60000, 'r')) &&
        WriteText(root + "/config.xml",
                  "<?xml version=\"1.0\"?>\n<config version=\"1.0.2.0.1-x\">\n</config>\n") &&
        WriteText(root + "/nsp.sma", "hsqs" + std::string(60000, 'n')) &&
        WriteText(root + "/ker.sma", "hsqs" + std::string(90000, 'k'));
    if (!written)
        return false;
    for (int d = 0; d < kFolders; ++d) {
        const std::string folder = root + "/notes" + std::to_string(d);
        if (mkdir(folder.c_str(), 0755) != 0)
            return false;
        for (int i = 0; i < kFilesPerFolder; ++i) {
            const int fd = open((folder + "/page" + std::to_string(i) + ".txt").c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                return false;
            close(fd);
        }
    }
    // The anchor: one walk of the same tree by find for the check's five names.
    const std::vector<std::string> anchor = {"find",    root, "-name", "*.img",  "-o", "-name",
                                             "*.bin",   "-o", "-name", "*.xml",  "-o", "-name",
                                             "nsp.sma", "-o", "-name", "ker.sma"};
    int status = -1;
    double ours = 1e30;
    double find = 1e30;
    constexpr int kRuns = 7;
    // Side by side: each run of the check is followed by one of find, so that both see the
    // same load on the machine.
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        status = qx::CheckImagePlan({root, "bench", {}}, 1).Status();
        ours = std::min(ours, Seconds(start));
        const double t = TimeProgram(anchor);
        if (t < 0) {
            std::fprintf(stderr, "find failed\n");
            return false;
        }
        find = std::min(find, t);
    }
    qx::ForgetImagePlan();
    std::printf(
        "plan  %d files beside a 3 MiB release: CheckImagePlan %.3f ms, status %d   find, five "
        "names %.3f ms   ratio %.2f   (best of %d)\n",
        kFolders * kFilesPerFolder, ours * 1e3, status, find * 1e3, ours / find, kRuns);
    return status == qx::kPlanReady;
}

}  // namespace

int main() {
    char scratch[] = "/tmp/qx-image-bench-XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = scratch;
    bool ok = CompareCksum(dir + "/small", 65536, "64 KiB", 200) &&
              CompareCksum(dir + "/large", 100u * 1048576u, "100 MiB", 9);
    std::printf("(the system's time includes starting its process, which dominates at 64 KiB)\n");
    ok = ScanTree(dir + "/tree") && ok;
    ok = CheckPlan(dir + "/plan") && ok;
    nftw(
        scratch, [](const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); },
        16, FTW_DEPTH | FTW_PHYS);
    return ok ? 0 : 1;
}
