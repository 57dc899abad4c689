// platform/ as every system must provide it: the same cases on Linux and, under wine, on
// Windows.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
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

#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/shutdown.h"
#include "platform/socket.h"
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

TEST(PlatformPortable, ProgramFolderHoldsThisProgram) {
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EntryStatus status;
    const bool here = PathStatus(folder + "/platform_portable_test", true, &status) ||
                      PathStatus(folder + "/platform_portable_test.exe", true, &status);
    EXPECT_TRUE(here) << folder;
    EXPECT_EQ(status.kind, EntryKind::kRegular);
}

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

TEST(PlatformPortable, AShutdownRequestEndsAWaitAtOnce) {
    ResetShutdown();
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
    ResetShutdown();
    EXPECT_EQ(WaitReadable(s, 0), Wait::kTimeout) << "the request was cleared";
    CloseSocket(s);
}

TEST(PlatformPortable, BlockingReceiveWaitsForData) {
    ResetShutdown();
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
    ResetShutdown();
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
