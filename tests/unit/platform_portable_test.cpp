// platform/ as every system must provide it: the same cases on Linux and, under wine, on
// Windows.
#include <gtest/gtest.h>

#ifdef _WIN32
// winsock2.h first: windows.h would bring in the old winsock.h otherwise.
#include <winsock2.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/console_text.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/network_interfaces.h"
#include "platform/shutdown.h"
#include "platform/socket.h"
#include "platform/socket_system.h"
#include "platform/wake.h"
#include "tests/unit/image_temp_dir.h"

using namespace qx::platform;
using qx::test::TempDir;

namespace {

TEST(PlatformPortable, DottedQuadsAreReadStrictly) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t host;
    };
    const Case cases[] = {
        {"192.168.0.1", true, 0xC0A80001u},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        {"127.0.0.2", true, 0x7F000002u},
        {"", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"256.1.1.1", false, 0},
        {"01.2.3.4", false, 0},
        {"1.2.3.4 ", false, 0},
        {" 1.2.3.4", false, 0},
        {"1..3.4", false, 0},
        {"1.2.3.-4", false, 0},
        {"0x1.2.3.4", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t address = 1;
        EXPECT_EQ(ParseDotted(c.text, &address), c.ok);
        if (c.ok) {
            EXPECT_EQ(NetToHost32(address), c.host);
        }
    }
}

TEST(PlatformPortable, OnlyRegularDiskFilesOpen) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // Written as text, read back byte for byte: every open is binary.
    std::FILE* out = OpenRegularFile((dir / "plain").c_str(), FileAccess::kWriteNew, "w");
    ASSERT_NE(out, nullptr);
    std::fputs("a\nb\n", out);
    std::fclose(out);
    std::FILE* in = OpenRegularFile((dir / "plain").c_str(), FileAccess::kRead, "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(OpenFileSize(in), 4);
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, in), 4u);
    EXPECT_STREQ(text, "a\nb\n");
    std::fclose(in);

    // A folder, a missing file and the systems' devices (each name is a device on one of
    // them, and missing on the others).
    for (const std::string& path :
         {dir.path(), dir / "missing", std::string("/dev/null"), std::string("/dev/tty"),
          std::string("NUL"), std::string("CON"), std::string("\\\\.\\NUL")}) {
        SCOPED_TRACE(path);
        std::FILE* f = OpenRegularFile(path.c_str(), FileAccess::kRead, "rb");
        EXPECT_EQ(f, nullptr);
        if (f != nullptr)
            std::fclose(f);
    }
}

// The systems' devices are there, and are no regular files: a credential file named so is
// refused as such, not reported missing. Each name is a device on one system and missing on
// the others (PathStatus false).
TEST(PlatformPortable, DevicesAreThereAndNoRegularFiles) {
    const bool windows = std::filesystem::path("a\\b").has_parent_path();
    for (const std::string path :
         {"/dev/null", "/dev/tty", "NUL", "CON", "nul", "\\\\.\\NUL", "COM1", "CONOUT$"}) {
        SCOPED_TRACE(path);
        EntryStatus status;
        status.kind = EntryKind::kRegular;
        const bool there = PathStatus(path, true, &status);
        if (windows && path[0] != '/') {
            EXPECT_TRUE(there);
        }
        if (there) {
            EXPECT_EQ(status.kind, EntryKind::kOther);
        }
    }
}

// An open file is described as its path is, and keeps being described so after its path has
// gone to another file (the check of an image plan relies on both).
TEST(PlatformPortable, AnOpenFileIsDescribedByWhatItReads) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::FILE* out = OpenRegularFile((dir / "fw.img").c_str(), FileAccess::kWriteNew, "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite("hsqs1234", 1, 8, out);
    std::fclose(out);
    std::FILE* f = OpenRegularFile((dir / "fw.img").c_str(), FileAccess::kRead, "rb");
    ASSERT_NE(f, nullptr);
    EntryStatus open_status;
    EntryStatus path_status;
    ASSERT_TRUE(OpenFileStatus(f, &open_status));
    ASSERT_TRUE(PathStatus(dir / "fw.img", true, &path_status));
    EXPECT_EQ(open_status.kind, EntryKind::kRegular);
    EXPECT_EQ(open_status.size, 8u);
    EXPECT_EQ(open_status.id, path_status.id);
    EXPECT_EQ(open_status.written_ns, path_status.written_ns);
    EXPECT_FALSE(OpenFileStatus(nullptr, &open_status));

    // Others may read it beside us, but where the system honours share modes (Windows) nobody
    // may write it while it is open.
    std::FILE* reader = std::fopen((dir / "fw.img").c_str(), "rb");
    EXPECT_NE(reader, nullptr) << "a second reader is refused";
    if (reader != nullptr)
        std::fclose(reader);
    const bool share_modes = std::filesystem::path("a\\b").has_parent_path();
    std::FILE* writer = std::fopen((dir / "fw.img").c_str(), "ab");
    EXPECT_EQ(writer != nullptr, !share_modes);
    if (writer != nullptr)
        std::fclose(writer);
    std::fclose(f);
}

TEST(PlatformPortable, FolderListingsDescribeEntriesWithoutEnteringThem) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(std::filesystem::create_directory(dir / "sub"));
    std::FILE* f = OpenRegularFile((dir / "file.bin").c_str(), FileAccess::kWriteNew, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite("12345", 1, 5, f);
    std::fclose(f);

    std::vector<FolderEntry> entries;
    ASSERT_EQ(ListFolder(dir.path() + "/", false, &entries), Listing::kListed);
    auto find = [&](const std::string& name) {
        return std::find_if(entries.begin(), entries.end(),
                            [&](const FolderEntry& e) { return e.name == name; });
    };
    ASSERT_NE(find("file.bin"), entries.end());
    EXPECT_EQ(find("file.bin")->status.kind, EntryKind::kRegular);
    EXPECT_EQ(find("file.bin")->status.size, 5u);
    EXPECT_GT(find("file.bin")->status.written_ns, 0u);
    ASSERT_NE(find("sub"), entries.end());
    EXPECT_EQ(find("sub")->status.kind, EntryKind::kFolder);
    EXPECT_NE(find("sub")->status.id, find("file.bin")->status.id);

    // The same folder by another path has the same id; a missing one none at all.
    EntryStatus again;
    ASSERT_TRUE(PathStatus(dir / "sub", true, &again));
    EXPECT_EQ(again.id, find("sub")->status.id);
    EXPECT_FALSE(PathStatus(dir / "gone", true, &again));
    EXPECT_TRUE(FolderListable(dir / "sub"));
    EXPECT_FALSE(FolderListable(dir / "gone"));
    EXPECT_EQ(ListFolder(dir / "gone/", false, &entries), Listing::kUnlistable);
}

// A listing that asks for some entries describes exactly those, as the whole listing does; the
// kind it hands to the choice, where it hands one, is the kind the entry is described with.
TEST(PlatformPortable, FilteredListingDescribesOnlyWhatIsWanted) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(std::filesystem::create_directory(dir / "sub.img"));
    for (const char* name : {"a.img", "b.txt", "c.IMG"}) {
        std::FILE* f = OpenRegularFile((dir / name).c_str(), FileAccess::kWriteNew, "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(name, 1, std::strlen(name), f);
        std::fclose(f);
    }
    // Links (where a test may make them): their kind is only known by looking when followed.
    std::error_code error;
    std::filesystem::create_symlink(dir / "a.img", dir / "file-link.img", error);
    std::filesystem::create_directory_symlink(dir / "sub.img", dir / "folder-link.img", error);
    auto by_name = [](std::vector<FolderEntry> entries) {
        std::sort(entries.begin(), entries.end(),
                  [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
        std::vector<std::string> lines;
        for (const FolderEntry& e : entries) {
            lines.push_back(e.name + " " + std::to_string(static_cast<int>(e.status.kind)) + " " +
                            std::to_string(e.status.size));
        }
        return lines;
    };
    for (bool follow : {false, true}) {
        SCOPED_TRACE(follow ? "follow" : "no follow");
        std::vector<FolderEntry> all;
        ASSERT_EQ(ListFolder(dir.path() + "/", follow, &all), Listing::kListed);
        struct Choice {
            const char* what;
            std::function<bool(const std::string&)> wanted;
        } choices[] = {
            {"ending in .img",
             [](const std::string& n) { return n.size() > 4 && n.substr(n.size() - 4) == ".img"; }},
            {"nothing", [](const std::string&) { return false; }},
            {"everything", [](const std::string&) { return true; }},
        };
        for (const Choice& choice : choices) {
            SCOPED_TRACE(choice.what);
            std::vector<FolderEntry> expected;
            for (const FolderEntry& e : all) {
                if (choice.wanted(e.name))
                    expected.push_back(e);
            }
            std::vector<std::string> wrong_kinds;
            std::vector<FolderEntry> some;
            const Listing listing = ListFolder(
                dir.path() + "/", follow,
                [&](const std::string& name, const EntryKind* kind) {
                    for (const FolderEntry& e : all) {
                        if (e.name == name && kind != nullptr && *kind != e.status.kind)
                            wrong_kinds.push_back(name);
                    }
                    return choice.wanted(name);
                },
                &some);
            EXPECT_EQ(listing, Listing::kListed);
            EXPECT_EQ(by_name(some), by_name(expected));
            EXPECT_EQ(wrong_kinds, std::vector<std::string>{});
        }
    }
    std::vector<FolderEntry> none;
    EXPECT_EQ(
        ListFolder(
            dir / "gone/", false, [](const std::string&, const EntryKind*) { return true; }, &none),
        Listing::kUnlistable);
    EXPECT_TRUE(none.empty());
}

TEST(PlatformPortable, PrivateFolderIsFreshAndOurs) {
    const std::string first = MakePrivateFolder();
    const std::string second = MakePrivateFolder();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(PrivateFolderStillOurs(first));
    EXPECT_TRUE(FolderListable(first));
    EXPECT_TRUE(RemoveFolder(first));
    EXPECT_TRUE(RemoveFolder(second));
    EXPECT_FALSE(PrivateFolderStillOurs(first));
}

// Console columns line up by what a terminal shows: printf's %-Ns pads by bytes, which leaves
// a line with "é" one column short and one with CJK text short by a third of its bytes.
TEST(PlatformPortable, TextIsPaddedByTheColumnsItTakes) {
    const struct {
        const char* text;
        size_t width;
    } cases[] = {
        {"", 0},
        {"Reboot.", 7},
        {"\xC3\xA9t\xC3\xA9", 3},         // é t é: two bytes each for é
        {"\xE2\x82\xAC", 1},              // the euro sign, three bytes
        {"\xF0\x9D\x84\x9E", 1},          // a four-byte code point, not wide
        {"\xE6\x97\xA5\xE6\x9C\xAC", 4},  // two CJK ideographs, two columns each
        {"\xEF\xBC\xA1", 2},              // a full-width A
        {"\xF0\x9F\x98\x80", 2},          // a wide emoji
        {"e\xCC\x81", 1},                 // e and a combining acute accent
        {"\xFF\xC3", 2},                  // bytes of no sequence: one column each
        {"\xC0\xAF", 2},                  // an overlong '/', not a character
        {"\xED\xA0\x80", 3},              // a surrogate, not a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DisplayWidth(c.text), c.width);
        const std::string padded = PadToWidth(c.text, 10);
        EXPECT_EQ(padded.substr(0, std::strlen(c.text)), c.text);
        EXPECT_EQ(padded.size() - std::strlen(c.text), 10 - c.width);
        EXPECT_EQ(padded.find_first_not_of(' ', std::strlen(c.text)), std::string::npos);
    }
    // Wider than asked: whole, nothing added or cut.
    EXPECT_EQ(PadToWidth("\xE6\x97\xA5\xE6\x9C\xAC", 3), "\xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(PadToWidth("abcd", 4), "abcd");
}

TEST(PlatformPortable, ProgramFolderHoldsThisProgram) {
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EntryStatus status;
    const bool here = PathStatus(folder + "/platform_portable_test", true, &status) ||
                      PathStatus(folder + "/platform_portable_test.exe", true, &status);
    EXPECT_TRUE(here) << folder;
    EXPECT_EQ(status.kind, EntryKind::kRegular);
}

#ifdef _WIN32
// The firewall advice names rules as narrow as the README's: each of the two programs by its
// full path, TCP, and UDP to the discovery port only, each only from the given address. The
// old advice let everything in from that address.
TEST(PlatformPortable, TheFirewallExampleLetsInOnlyWhatTheRunNeeds) {
    const std::string example = FirewallRuleExample("192.168.0.7");
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    std::vector<std::string> rules;
    for (size_t at = example.find("netsh "); at != std::string::npos;) {
        const size_t next = example.find("netsh ", at + 1);
        std::string rule = example.substr(at, next == std::string::npos ? next : next - at);
        while (!rule.empty() && (rule.back() == ' ' || rule.back() == ';'))
            rule.pop_back();
        rules.push_back(rule);
        at = next;
    }
    std::vector<std::string> expected;
    for (const char* program : {"qx-recovery.exe", "qx-recovery-cli.exe"}) {
        for (const char* what : {"protocol=TCP", "protocol=UDP localport=5035"}) {
            expected.push_back(
                std::string("netsh advfirewall firewall add rule name=qx-recovery dir=in "
                            "action=allow remoteip=192.168.0.7 ") +
                what + " program=\"" + folder + "\\" + program + "\"");
        }
    }
    EXPECT_EQ(rules, expected) << example;
    EXPECT_NE(example.find("administrator"), std::string::npos) << example;
}
#endif

// The settings are looked for in the user's own config folder first: the one the system's
// environment names (%APPDATA% on Windows, where HOME is usually unset; $XDG_CONFIG_HOME here).
TEST(PlatformPortable, TheUsersConfigFolderComesFirst) {
#ifdef _WIN32
    const char* name = "APPDATA";
#else
    const char* name = "XDG_CONFIG_HOME";
#endif
    const char* saved = std::getenv(name);
    const std::string keep = saved != nullptr ? saved : "";
    const std::string mine = "/qx-portable-config-test";
#ifdef _WIN32
    _putenv_s(name, mine.c_str());
#else
    setenv(name, mine.c_str(), 1);
#endif
    const std::vector<std::string> folders = ConfigFolders();
#ifdef _WIN32
    _putenv_s(name, keep.c_str());
#else
    if (saved != nullptr)
        setenv(name, keep.c_str(), 1);
    else
        unsetenv(name);
#endif
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.front(), mine);
}

TEST(PlatformPortable, TheInstanceLockIsHeldOnce) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // A lock file of the test's own folder; where locks are named mutexes, a fresh name.
    const std::string name = "portable-test-" + std::to_string(std::random_device()());
    const bool named = InstanceLockPath(name).find('/') == std::string::npos;
    const std::string path = named ? InstanceLockPath(name) : dir / (name + ".lock");
    std::string why;
    EXPECT_EQ(AcquireInstanceLock(path, &why), InstanceLock::Acquired) << why;
    EXPECT_EQ(AcquireInstanceLock(path, &why), InstanceLock::HeldElsewhere) << why;
    EXPECT_FALSE(ExecutableBaseName().empty());
    EXPECT_EQ(ExecutableBaseName().find('.'), std::string::npos) << "no extension";
}

// A second start waits for a window only where the lock's holder said it makes one: a holder
// that did not (a console run) is told apart, also after a wizard that said so has ended.
TEST(PlatformPortable, OnlyAHolderThatMarkedItselfCountsAsRaisable) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string name = "raisable-test-" + std::to_string(std::random_device()());
    const bool named = InstanceLockPath(name).find('/') == std::string::npos;
    const std::string path = named ? InstanceLockPath(name) : dir / (name + ".lock");
    const std::string other_path = path + "-other";
#ifndef _WIN32
    // An ended wizard's mark does not outlive it: the next holder, a console run, has none.
    const pid_t wizard = fork();
    ASSERT_GE(wizard, 0);
    if (wizard == 0) {
        const bool ok = AcquireInstanceLock(path) == InstanceLock::Acquired;
        MarkInstanceRaisable(path);
        _exit(ok && InstanceRaisable(path) ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(wizard, &status, 0), wizard);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the wizard's mark did not hold";
#endif
    std::string why;
    ASSERT_EQ(AcquireInstanceLock(path, &why), InstanceLock::Acquired) << why;
    EXPECT_FALSE(InstanceRaisable(path)) << "a holder that made no mark";
    MarkInstanceRaisable(path);
    EXPECT_TRUE(InstanceRaisable(path));
    // Another lock's mark is its own.
    ASSERT_EQ(AcquireInstanceLock(other_path, &why), InstanceLock::Acquired) << why;
    EXPECT_FALSE(InstanceRaisable(other_path));
    EXPECT_FALSE(InstanceRaisable(path + "-none"));
}

#ifdef _WIN32
namespace win {

std::string TokenSid(TOKEN_INFORMATION_CLASS kind) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::string text;
    if (size != 0 && GetTokenInformation(token, kind, buffer.data(), size, &size)) {
        PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                     : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
        LPSTR raw = nullptr;
        if (ConvertSidToStringSidA(sid, &raw)) {
            text = raw;
            LocalFree(raw);
        }
    }
    CloseHandle(token);
    return text;
}

bool SetOwner(const std::string& path, const std::string& sid_text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidA(sid_text.c_str(), &sid))
        return false;
    std::string name = path;
    const bool ok = SetNamedSecurityInfoA(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                          sid, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    LocalFree(sid);
    return ok;
}

std::string Owner(const std::string& path) {
    PSID sid = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::string name = path;
    if (GetNamedSecurityInfoA(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return {};
    std::string text;
    LPSTR raw = nullptr;
    if (ConvertSidToStringSidA(sid, &raw)) {
        text = raw;
        LocalFree(raw);
    }
    LocalFree(descriptor);
    return text;
}

}  // namespace win

// The lock's mutex carries the user's SID: a mutex another process of the session made first
// under the name without it keeps no start out.
TEST(PlatformPortable, TheLockMutexCarriesTheUsersSid) {
    const std::string name = "sid-test-" + std::to_string(std::random_device()());
    const std::string sid = win::TokenSid(TokenUser);
    ASSERT_FALSE(sid.empty());
    const std::string path = InstanceLockPath(name);
    EXPECT_EQ(path, "Local\\qx-recovery-" + sid + "-" + name);
    HANDLE squatter = CreateMutexA(nullptr, FALSE, ("Local\\qx-recovery-" + name).c_str());
    ASSERT_NE(squatter, nullptr);
    std::string why;
    EXPECT_EQ(AcquireInstanceLock(path, &why), InstanceLock::Acquired) << why;
    CloseHandle(squatter);
}

// Elevated, what the process makes is owned by its token's owner (the Administrators group):
// such a folder is still ours; one of any other owner is not. (Wine keeps every file the
// user's whatever owner is set: there both checks stand only where the change took.)
TEST(PlatformPortable, APrivateFolderOfTheTokensOwnerIsStillOurs) {
    const std::string folder = MakePrivateFolder();
    ASSERT_FALSE(folder.empty());
    const std::string owner = win::TokenSid(TokenOwner);
    ASSERT_FALSE(owner.empty());
    ASSERT_TRUE(win::SetOwner(folder, owner));
    EXPECT_TRUE(PrivateFolderStillOurs(folder)) << "owned by " << win::Owner(folder);
    // The Users group: neither the user nor the token's owner.
    const std::string users = "S-1-5-32-545";
    if (win::SetOwner(folder, users) && win::Owner(folder) == users) {
        EXPECT_FALSE(PrivateFolderStillOurs(folder));
    }
    EXPECT_TRUE(RemoveFolder(folder));
}
#endif

// The system's IPv4 address of an endpoint: family, port and address in network byte order,
// and back.
TEST(PlatformPortable, TheSystemsAddressHoldsTheEndpointInNetworkOrder) {
    const Endpoint e{Ipv4("192.168.0.1"), 0x1234};
    const sockaddr_in a = detail::ToSystem(e);
    EXPECT_EQ(a.sin_family, AF_INET);
    unsigned char port[2];
    unsigned char address[4];
    std::memcpy(port, &a.sin_port, 2);
    std::memcpy(address, &a.sin_addr.s_addr, 4);
    EXPECT_EQ(port[0], 0x12);
    EXPECT_EQ(port[1], 0x34);
    EXPECT_EQ(address[0], 192);
    EXPECT_EQ(address[3], 1);
    const Endpoint back = detail::FromSystem(a);
    EXPECT_EQ(back.address, e.address);
    EXPECT_EQ(back.port, e.port);
}

// One poll's answer read into the entries, with the system's own poll entries and events: a
// socket is ready when readable or writable as asked, and also when closed or failed (its call
// then says which), invalid when the system does not know it; the stop signal is asked last.
TEST(PlatformPortable, APollsAnswerIsReadIntoTheEntries) {
#ifdef _WIN32
    using PollFd = WSAPOLLFD;
#else
    using PollFd = pollfd;
#endif
    using Handle = decltype(PollFd{}.fd);
    const Handle wake = static_cast<Handle>(99);
    struct Case {
        const char* what;
        std::vector<short> revents;  // per entry, then the stop signal's
        int answer;                  // the poll's result
        bool interrupted;
        bool with_wake;
        detail::PollResult result;
        std::vector<bool> ready;
        std::vector<bool> invalid;
        bool woken;
    } cases[] = {
        {"read, written, closed, failed, unknown",
         {POLLIN, POLLOUT, POLLHUP, POLLERR, POLLNVAL, 0},
         5,
         false,
         true,
         detail::PollResult::kSome,
         {true, true, true, true, false},
         {false, false, false, false, true},
         false},
        {"only the stop signal",
         {0, 0, 0, 0, 0, POLLIN},
         1,
         false,
         true,
         detail::PollResult::kSome,
         {false, false, false, false, false},
         {false, false, false, false, false},
         true},
        {"nothing within the time",
         {0, 0, 0, 0, 0, 0},
         0,
         false,
         true,
         detail::PollResult::kNone,
         {false, false, false, false, false},
         {false, false, false, false, false},
         false},
        {"no stop signal to ask",
         {POLLIN, 0, 0, 0, 0},
         1,
         false,
         false,
         detail::PollResult::kSome,
         {true, false, false, false, false},
         {false, false, false, false, false},
         false},
        {"interrupted", {}, -1, true, true, detail::PollResult::kInterrupted, {}, {}, false},
        {"failed", {}, -1, false, true, detail::PollResult::kError, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<detail::PollEntry> entries(5);
        for (size_t i = 0; i < entries.size(); ++i)
            entries[i].socket = static_cast<Socket>(10 + i);
        entries[1].writable = true;
        std::vector<PollFd> asked;
        bool woken = true;
        const detail::PollResult result = detail::PollEntries<PollFd>(
            std::span<detail::PollEntry>(entries), c.with_wake ? &wake : nullptr, 7, &woken,
            [&](PollFd* fds, size_t count, int timeout) {
                EXPECT_EQ(timeout, 7);
                asked.assign(fds, fds + count);
                for (size_t i = 0; i < count && i < c.revents.size(); ++i)
                    fds[i].revents = c.revents[i];
                return c.answer;
            },
            [&] { return c.interrupted; });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(woken, c.woken);
        ASSERT_EQ(asked.size(), c.with_wake ? 6u : 5u);
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(asked[i].fd, static_cast<Handle>(10 + i)) << i;
            EXPECT_EQ(asked[i].events, i == 1 ? POLLOUT : POLLIN) << i;
        }
        if (c.with_wake) {
            EXPECT_EQ(asked[5].fd, wake);
            EXPECT_EQ(asked[5].events, POLLIN);
        }
        for (size_t i = 0; i < c.ready.size(); ++i) {
            EXPECT_EQ(entries[i].ready, c.ready[i]) << i;
            EXPECT_EQ(entries[i].invalid, c.invalid[i]) << i;
        }
    }
}

TEST(PlatformPortable, AShutdownRequestEndsAWaitAtOnce) {
    ClearShutdown();
    const Socket s = UdpSocket();
    ASSERT_NE(s, kNoSocket);
    ASSERT_EQ(Bind(s, MakeAddress(Ipv4("127.0.0.1"), 0)), 1);
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        RequestShutdown();
    });
    // No limit: only the request can end it.
    EXPECT_EQ(WaitReadable(s, -1), Wait::kCancelled);
    stopper.join();
    ClearShutdown();
    EXPECT_EQ(WaitReadable(s, 0), Wait::kTimeout) << "the request was cleared";
    CloseSocket(s);
}

// The pauses of a run: a request from another thread ends one that has no end of its own; once
// the request is cleared, a pause lasts its time again (on Windows the event the request set is
// still set then) and one that comes after a request ends at once.
TEST(PlatformPortable, APauseEndsOnARequestAndLastsItsTimeOnceItIsCleared) {
    using Clock = std::chrono::steady_clock;
    ClearShutdown();
    std::atomic<bool> ended{false};
    std::thread sleeper([&] {
        EXPECT_FALSE(InterruptibleSleep(std::chrono::hours(1)));
        ended = true;
    });
    // Bounded: the request is made again until the sleeper is seen to end (a request made
    // before it slept ends it just as well).
    for (int i = 0; i < 500 && !ended; ++i) {
        RequestShutdown();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sleeper.join();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(InterruptibleSleep(std::chrono::hours(1))) << "a request stays until cleared";

    ClearShutdown();
    for (const int ms : {0, 1, 30}) {
        SCOPED_TRACE(ms);
        const Clock::time_point start = Clock::now();
        EXPECT_TRUE(InterruptibleSleep(std::chrono::milliseconds(ms)));
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms));
    }
}

TEST(PlatformPortable, BlockingReceiveWaitsForData) {
    ClearShutdown();
    const Socket listener = TcpSocket();
    ASSERT_EQ(Bind(listener, MakeAddress(Ipv4("127.0.0.1"), 0)), 1);
    ASSERT_EQ(Listen(listener, 1), 1);
    Endpoint at;
    ASSERT_EQ(LocalAddress(listener, &at), 1);
    const Socket client = TcpSocket();
    ASSERT_EQ(ConnectTimed(client, at, 2000), 1);
    const Socket server = AcceptTimed(listener, 2000);
    ASSERT_NE(server, kNoSocket);
    Endpoint peer;
    ASSERT_EQ(PeerAddress(server, &peer), 1);
    EXPECT_EQ(peer.address, Ipv4("127.0.0.1"));
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SendAll(client, "xyz", 3, 2000);
    });
    char buf[8];
    EXPECT_EQ(Receive(server, buf, sizeof buf), 3) << "the receive did not wait for the bytes";
    sender.join();
    CloseSocket(client);
    EXPECT_EQ(PeekByte(server), 0) << "the peer closed";
    CloseSocket(server);
    CloseSocket(listener);
}

// What a stream holds queued is counted without taking it, and counts down as it is read.
TEST(PlatformPortable, QueuedBytesCountWithoutReading) {
    ClearShutdown();
    const Socket listener = TcpSocket();
    ASSERT_EQ(Bind(listener, MakeAddress(Ipv4("127.0.0.1"), 0)), 1);
    ASSERT_EQ(Listen(listener, 1), 1);
    Endpoint at;
    ASSERT_EQ(LocalAddress(listener, &at), 1);
    const Socket client = TcpSocket();
    ASSERT_EQ(ConnectTimed(client, at, 2000), 1);
    const Socket server = AcceptTimed(listener, 2000);
    ASSERT_NE(server, kNoSocket);
    EXPECT_EQ(QueuedBytes(server), 0) << "nothing sent yet";
    ASSERT_EQ(SendAll(client, "hello", 5, 2000), 1);
    ASSERT_EQ(WaitReadable(server, 2000), Wait::kReady);
    // Loopback may hand the bytes over in pieces: wait until all five are there.
    long queued = QueuedBytes(server);
    for (int i = 0; i < 100 && queued < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        queued = QueuedBytes(server);
    }
    EXPECT_EQ(queued, 5);
    char buf[8];
    EXPECT_EQ(PeekQueued(server, buf, sizeof buf), 5);
    EXPECT_EQ(QueuedBytes(server), 5) << "a look takes nothing";
    EXPECT_EQ(Receive(server, buf, 2), 2);
    EXPECT_EQ(QueuedBytes(server), 3);
    CloseSocket(client);
    EXPECT_EQ(Receive(server, buf, sizeof buf), 3);
    ASSERT_EQ(WaitReadable(server, 2000), Wait::kReady) << "the close is readable";
    EXPECT_EQ(QueuedBytes(server), 0) << "a closed stream holds nothing";
    EXPECT_EQ(QueuedBytes(kNoSocket), -1);
    CloseSocket(server);
    CloseSocket(listener);
}

// A datagram socket that holds its address exclusively: no other socket binds beside it, not
// even one that asks to share (which would let another program take its datagrams).
TEST(PlatformPortable, AnExclusiveAddressIsNotShared) {
    const Socket held = UdpSocket();
    ASSERT_EQ(SetOption(held, SocketOption::kExclusiveAddress, true), 1);
    ASSERT_EQ(Bind(held, MakeAddress(Ipv4("127.0.0.1"), 0)), 1);
    Endpoint at;
    ASSERT_EQ(LocalAddress(held, &at), 1);
    for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
        const Socket other = UdpSocket();
        SetOption(other, SocketOption::kReuseAddress, true);
        EXPECT_EQ(Bind(other, MakeAddress(Ipv4(address), at.port)), 0) << address;
        CloseSocket(other);
    }
    CloseSocket(held);
}

TEST(PlatformPortable, ConnectionsToAClosedPortFail) {
    const Socket probe = TcpSocket();
    ASSERT_EQ(Bind(probe, MakeAddress(Ipv4("127.0.0.1"), 0)), 1);
    Endpoint at;
    ASSERT_EQ(LocalAddress(probe, &at), 1);
    CloseSocket(probe);
    const Socket s = TcpSocket();
    EXPECT_EQ(ConnectTimed(s, at, 2000), 0);
    CloseSocket(s);
}

}  // namespace
