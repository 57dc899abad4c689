/*
 * Runs FileFinder over small trees built on disk and checks the exact order and content of what it
 * reports. SetRoot comes first and fixes the list of folders, deepest first; Search and SearchEach
 * then go through that list, filling hits and the entries that were skipped with a reason. The
 * tests cover links, mounts, FIFOs, long paths and odd names, where a walk could loop, block or
 * cut a path short. The rest covers the helpers around the finder: pattern matching, trimming of
 * separators, the check for the two small images, and the conversion of a found path into a remote
 * name.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "image/file_finder.h"
#include "image/remote_name.h"
#include "image/version_probe.h"
#include "tests/unit/image_temp_dir.h"

namespace {

using qx::FileFinder;
using qx::test::TempDir;

// Replaces the root prefix by "R" so that expectations do not depend on the temporary folder: with
// root /t/image, /t/image/a.img becomes R/a.img. A path outside the root stays whole and so shows
// up as a mismatch.
std::vector<std::string> Paths(const FileFinder& finder, const std::string& root) {
    std::vector<std::string> paths;
    for (const qx::FoundEntry& e : finder.Results()) {
        paths.push_back(e.path.substr(0, root.size()) == root ? "R" + e.path.substr(root.size())
                                                              : e.path);
    }
    return paths;
}

// Same shortening for the folder list, where the root itself becomes just "R".
std::vector<std::string> Folders(const FileFinder& finder, const std::string& root) {
    std::vector<std::string> folders;
    for (const std::string& f : finder.Folders()) {
        folders.push_back(f.substr(0, root.size()) == root ? "R" + f.substr(root.size()) : f);
    }
    return folders;
}

// R/a.img, R/A/A1/deep.img, R/A/x.img/ (a folder), R/B/b.IMG, R/B/notes, R/config.xml
class ImageFinder : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.path().empty());
        m_root = m_dir / "image";
        // Parents stand before their children because mkdir creates one level at a time.
        for (const char* folder : {"", "/A", "/A/A1", "/A/x.img", "/B"}) {
            ASSERT_EQ(mkdir((m_root + folder).c_str(), 0755), 0) << folder;
        }
        for (const char* file :
             {"/a.img", "/A/A1/deep.img", "/B/b.IMG", "/B/notes", "/config.xml"}) {
            // Each file holds its own name, so sizes are not zero and differ: /a.img has 6 bytes,
            // /B/notes has 8.
            ASSERT_TRUE(qx::test::WriteFile(m_root + file, file));
        }
    }

    TempDir m_dir;
    std::string m_root;
};

TEST_F(ImageFinder, FoldersDeepestFirstThenTheRoot) {
    FileFinder finder;
    ASSERT_TRUE(finder.SetRoot(m_root, true));
    // Children come before their parent and siblings in name order, so A1 and x.img precede A, and
    // A precedes B.
    EXPECT_EQ(Folders(finder, m_root),
              (std::vector<std::string>{"R/A/A1", "R/A/x.img", "R/A", "R/B", "R"}));

    // A second SetRoot replaces the earlier list; without recursion just the root remains.
    ASSERT_TRUE(finder.SetRoot(m_root, false));
    EXPECT_EQ(Folders(finder, m_root), (std::vector<std::string>{"R"}));
}

TEST_F(ImageFinder, SearchOrderKindsAndCase) {
    // Hits follow the folder list, so files directly in the root come last. Letter case is
    // ignored, "*.*" also takes names without a dot such as notes, and the root itself is not
    // reported as a hit.
    const struct {
        const char* pattern;
        bool files;
        bool folders;
        std::vector<std::string> expected;
    } cases[] = {
        {"*.img", true, false, {"R/A/A1/deep.img", "R/B/b.IMG", "R/a.img"}},
        {"*.img", false, true, {"R/A/x.img"}},
        {"*.img", true, true, {"R/A/A1/deep.img", "R/A/x.img", "R/B/b.IMG", "R/a.img"}},
        {"*.*",
         true,
         false,
         {"R/A/A1/deep.img", "R/B/b.IMG", "R/B/notes", "R/a.img", "R/config.xml"}},
        {"*.*", false, true, {"R/A/A1", "R/A/x.img", "R/A", "R/B"}},
        {"CONFIG.XML", true, false, {"R/config.xml"}},
        {"*.bin", true, false, {}},
    };
    FileFinder finder;
    ASSERT_TRUE(finder.SetRoot(m_root, true));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.pattern << " files " << c.files << " folders " << c.folders);
        // A search without any hit, as for "*.bin", still counts as a success.
        EXPECT_TRUE(finder.Search(c.pattern, c.files, c.folders));
        EXPECT_EQ(Paths(finder, m_root), c.expected);
        // Drops the hits of this case but not the folders, so one SetRoot serves all the cases.
        EXPECT_TRUE(finder.ClearResults());
        EXPECT_TRUE(finder.Results().empty());
    }
    EXPECT_EQ(finder.Folders().size(), 5u) << "ClearResults keeps the folder list";
}

TEST_F(ImageFinder, EntriesAreFilledFromTheFileSystem) {
    FileFinder finder;
    finder.SetRoot(m_root, true);
    ASSERT_TRUE(finder.Search("*.img", true, true));
    ASSERT_EQ(finder.Results().size(), 4u);
    for (const qx::FoundEntry& e : finder.Results()) {
        SCOPED_TRACE(e.path);
        struct stat st {};
        ASSERT_EQ(stat(e.path.c_str(), &st), 0);
        EXPECT_EQ(e.is_folder, S_ISDIR(st.st_mode));
        // The attributes are the whole st_mode, file type bits included, not just the permissions.
        EXPECT_EQ(e.attributes, st.st_mode);
        if (!e.is_folder) {
            EXPECT_EQ(e.size, static_cast<uint64_t>(st.st_size));
        }
        // The write time is in nanoseconds since the Unix epoch: 2 s and 5 ns give 2000000005. The
        // cast comes before the multiplication so that it is done in 64 bits.
        EXPECT_EQ(e.written, static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                                 static_cast<uint64_t>(st.st_mtim.tv_nsec));
        // struct stat on Linux has no creation time to compare with, so it is enough that the
        // field was filled.
        EXPECT_GT(e.created, 0u);
    }
}

TEST_F(ImageFinder, TrailingSeparatorsOfTheRoot) {
    // Whatever follows the root's name, blanks after a separator included, must go, or the paths
    // joined below would hold a doubled slash or a blank.
    for (const std::string& given : {m_root, m_root + "/", m_root + "///", m_root + "/ "}) {
        SCOPED_TRACE(given);
        FileFinder finder;
        finder.SetRoot(given, true);
        EXPECT_EQ(finder.Root(), m_root);
        ASSERT_TRUE(finder.Search("a.img", true, false));
        ASSERT_EQ(finder.Results().size(), 1u);
        EXPECT_EQ(finder.Results()[0].path, m_root + "/a.img");
    }
}

TEST(ImageStripTrailingSeparators, Table) {
    // Blanks are removed only together with a separator: "/r/image/ \t" loses both, "abc  " keeps
    // its blanks. In a path that holds backslashes a final slash is not taken as a separator, so
    // "a\b/" stays whole. A lone separator becomes the empty string.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\img\\", "C:\\img"},
        {"C:\\img\\\\\\", "C:\\img"},
        {"/r/image/", "/r/image"},
        {"/r/image//", "/r/image"},
        {"/r/image/ \t", "/r/image"},
        {"a\\b/", "a\\b/"},
        {"a\\b\\ /", "a\\b\\ /"},
        {"a\\ \\", "a"},
        {"abc  ", "abc  "},
        {"/", ""},
        {"\\", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qx::StripTrailingSeparators(c.in), c.out) << "input \"" << c.in << "\"";
    }
}

TEST(ImageMatchesPattern, Table) {
    // Case folding covers ASCII alone, so the two UTF-8 forms of an accented letter differ, and
    // "?" takes one byte, valid text or not. The long run of a's ends in b while its pattern needs
    // a final c: a matcher that retries every star in turn would take extremely long to say no.
    const struct {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"a.img", "*.img", true},
        {"A.IMG", "*.img", true},
        {".img", "*.img", true},
        {"aimg", "*.img", false},
        {"x.img.bak", "*.img", false},
        {"noext", "*.*", true},
        {".hidden", "*.*", true},
        {"ab", "?b", true},
        {"b", "?b", false},
        {"abc", "a*", true},
        {"config.xml", "config.xml", true},
        {"config.xml", "config.xm", false},
        {"nsp.sma", "*.SMA", true},
        {"\xc3\xa9.img", "\xc3\x89.img", false},
        {"\xff\xfe.img", "??.img", true},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
        {"", "*", true},
        {"", "?", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qx::MatchesPattern(c.name, c.pattern), c.match)
            << "\"" << c.name << "\" against \"" << c.pattern << "\"";
    }
}

TEST_F(ImageFinder, LinksBackUpTheTreeAreNotFollowed) {
    // One absolute link to the root and one relative link to the parent; following either would
    // make the walk go round in circles. The folder list must equal that of the tree without
    // links.
    ASSERT_EQ(symlink(m_root.c_str(), (m_root + "/A/A1/loop").c_str()), 0);
    ASSERT_EQ(symlink("..", (m_root + "/B/up").c_str()), 0);
    FileFinder finder;
    finder.SetRoot(m_root, true);
    EXPECT_EQ(Folders(finder, m_root),
              (std::vector<std::string>{"R/A/A1", "R/A/x.img", "R/A", "R/B", "R"}));
    ASSERT_TRUE(finder.Search("deep.img", true, false));
    EXPECT_EQ(Paths(finder, m_root), (std::vector<std::string>{"R/A/A1/deep.img"}));
}

// A bind mount shows a folder again under another path without any link: only the device and
// inode tell it apart. Needs a private mount namespace, so it runs as root only.
TEST_F(ImageFinder, FolderSeenAgainThroughABindMountIsNotListedTwice) {
    const std::string point = m_root + "/A/A1/again";
    ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
    // The mount is made in a child process, so the namespace of the test runner stays as it was.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Mounts are made private before the bind, otherwise the new mount could spread to the
        // namespace the child came from.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(m_root.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            // 77 tells the parent that the setup was not possible, as distinct from 1, a wrong
            // folder list.
            _exit(77);
        }
        FileFinder finder;
        finder.SetRoot(m_root, true);
        // The folder "again" is missing from the expected list on purpose: once mounted over, it
        // has the device and inode of the root.
        const bool once = Folders(finder, m_root) ==
                          std::vector<std::string>{"R/A/A1", "R/A/x.img", "R/A", "R/B", "R"};
        // _exit ends the child here, without running the exit handlers inherited from the test
        // program.
        _exit(once ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the bound folder was listed again";
}

TEST_F(ImageFinder, MissingOrFileRootFindsNothing) {
    for (const std::string& root : {m_dir / "nowhere", m_root + "/a.img"}) {
        SCOPED_TRACE(root);
        FileFinder finder;
        EXPECT_TRUE(finder.SetRoot(root, true));
        // SetRoot does not look at whether the root exists or is a folder: it is listed as given,
        // and the search then finds nothing in it.
        EXPECT_EQ(finder.Folders(), (std::vector<std::string>{root}));
        EXPECT_TRUE(finder.Search("*.*", true, true));
        EXPECT_TRUE(finder.Results().empty());
    }
}

// Paths up to the system's limit are found; one past it cannot be opened by its path and is
// named as too long, never cut short.
TEST_F(ImageFinder, PathsUpToTheSystemLimit) {
    std::string deep = m_root + "/B";
    // Each pass adds 201 characters, and the loop ends with room for a last name of 100 to 300
    // characters.
    while (deep.size() + 1 + 200 + 1 + 100 < qx::kMaxFinderPath) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    ASSERT_GT(deep.size(), 260u);
    // One character goes to the slash and one to the terminating NUL. With a limit of 4096 and a
    // folder path of 3900, 194 remain, and 3900 + 1 + 194 = 4095.
    const size_t fits = qx::kMaxFinderPath - 1 - deep.size() - 1;  // the name's length that fits
    // Keeps the name that is one longer within the 255 bytes a file name may have, so that the
    // path is too long but the name is not.
    ASSERT_LT(fits, 255u);
    // The suffix takes 4 characters, so this name has exactly the length that fits and the next
    // one is a single character longer.
    const std::string just_fits = std::string(fits - 4, 'f') + ".img";
    const std::string too_long = std::string(fits - 3, 'g') + ".img";
    // The file with the too long path cannot be created by that path, so both are created relative
    // to the open folder.
    const int fd = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (const std::string& name : {just_fits, too_long}) {
        const int f = openat(fd, name.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(f, 0) << name.size();
        close(f);
    }
    close(fd);

    FileFinder finder;
    finder.SetRoot(m_root, true);
    for (const std::string& folder : finder.Folders()) {
        EXPECT_LT(folder.size(), qx::kMaxFinderPath);
    }
    ASSERT_TRUE(finder.Search("*.img", true, false));
    const std::string relative = deep.substr(m_root.size());
    EXPECT_EQ(Paths(finder, m_root),
              (std::vector<std::string>{"R/A/A1/deep.img", "R" + relative + "/" + just_fits,
                                        "R/B/b.IMG", "R/a.img"}));
    ASSERT_EQ(finder.Skipped().size(), 1u);
    // The skipped entry carries the full path, although it is longer than the limit for opening.
    EXPECT_EQ(finder.Skipped()[0].path, deep + "/" + too_long);
    EXPECT_STREQ(finder.Skipped()[0].why, qx::kPathTooLong);
}

TEST_F(ImageFinder, HundredDeepTree) {
    std::string deepest = m_root + "/B";
    for (int i = 0; i < 100; ++i) {
        deepest += "/d";
        ASSERT_EQ(mkdir(deepest.c_str(), 0755), 0);
    }
    ASSERT_TRUE(qx::test::WriteFile(deepest + "/bottom.img", "x"));
    // "/bottom.img" is 11 characters; past the limit the file would be skipped and the search
    // below would fail for the wrong reason.
    ASSERT_LT(deepest.size() + 11, qx::kMaxFinderPath) << "the temporary folder is too deep";
    FileFinder finder;
    finder.SetRoot(m_root, true);
    const auto& folders = finder.Folders();
    // The fixture's 5 folders plus the 100 made here.
    ASSERT_EQ(folders.size(), 105u);
    // R/A/A1, R/A/x.img, R/A, then the chain below R/B from its bottom up, R/B, R.
    std::string expected = deepest;
    // Indexes 3 to 102 are the chain from its bottom up and 103 is R/B; each step cuts the last
    // component off the expected path.
    for (size_t i = 3; i < 104; ++i) {
        EXPECT_EQ(folders[i], expected);
        expected.resize(expected.rfind('/'));
    }
    EXPECT_EQ(folders.back(), m_root);
    ASSERT_TRUE(finder.Search("bottom.img", true, false));
    ASSERT_EQ(finder.Results().size(), 1u);
    EXPECT_EQ(finder.Results()[0].path, deepest + "/bottom.img");
}

TEST_F(ImageFinder, TenThousandFilesAndOddNames) {
    const std::string folder = m_root + "/many";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(qx::test::WriteFile(folder + "/f" + std::to_string(i) + ".dat", ""));
    }
    // These bytes are not valid UTF-8; the name must come back unchanged, byte for byte.
    const std::string odd = "\xff\xfe\x80.img";
    ASSERT_TRUE(qx::test::WriteFile(folder + "/" + odd, ""));
    FileFinder finder;
    finder.SetRoot(m_root, true);
    ASSERT_TRUE(finder.Search("*.dat", true, false));
    EXPECT_EQ(finder.Results().size(), 10000u);
    finder.ClearResults();
    ASSERT_TRUE(finder.Search("*.img", true, false));
    EXPECT_EQ(Paths(finder, m_root), (std::vector<std::string>{"R/A/A1/deep.img", "R/B/b.IMG",
                                                               "R/many/" + odd, "R/a.img"}));
}

TEST_F(ImageFinder, FileThatVanishesAfterTheSearch) {
    FileFinder finder;
    finder.SetRoot(m_root, true);
    ASSERT_TRUE(finder.Search("*.xml", true, false));
    ASSERT_EQ(finder.Results().size(), 1u);
    const std::string path = finder.Results()[0].path;
    ASSERT_EQ(unlink(path.c_str()), 0);
    // Cleared first, so that the value 1 checked below comes from this probe.
    qx::ClearVersionFlags();
    // A file that cannot be opened is no match and still sets OldConfigVersion, so a result that
    // has since gone stale does not pass for a current configuration.
    EXPECT_FALSE(qx::ProbeConfigVersion(path.c_str()));
    EXPECT_EQ(qx::OldConfigVersion.load(), 1);
    EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
}

// Only regular files are candidates: a link counts as what it leads to, and one that leads
// nowhere (or to itself) is no second firmware. What is left out is named in Skipped().
TEST_F(ImageFinder, OnlyRegularFilesAreTaken) {
    ASSERT_EQ(symlink("gone", (m_root + "/B/stale.img").c_str()), 0);
    ASSERT_EQ(symlink("self.img", (m_root + "/B/self.img").c_str()), 0);
    // This link leads to a regular file and is therefore a hit, reported under its own path and
    // not under that of a.img.
    ASSERT_EQ(symlink((m_root + "/a.img").c_str(), (m_root + "/B/link.img").c_str()), 0);
    // Opening a FIFO for reading can block until a writer appears, so it has to be left out by its
    // type.
    ASSERT_EQ(mkfifo((m_root + "/B/pipe.img").c_str(), 0600), 0);
    FileFinder finder;
    finder.SetRoot(m_root, true);
    ASSERT_TRUE(finder.Search("*.img", true, false));
    EXPECT_EQ(Paths(finder, m_root), (std::vector<std::string>{"R/A/A1/deep.img", "R/B/b.IMG",
                                                               "R/B/link.img", "R/a.img"}));
    std::vector<std::string> skipped;
    for (const qx::SkippedEntry& e : finder.Skipped())
        skipped.push_back(e.path.substr(m_root.size()) + ": " + e.why);
    EXPECT_EQ(skipped,
              (std::vector<std::string>{"/B/pipe.img: not a regular file",
                                        "/B/self.img: " + std::string(qx::kLinkToNothing),
                                        "/B/stale.img: " + std::string(qx::kLinkToNothing)}));
    // The skipped entries are cleared together with the hits.
    finder.ClearResults();
    EXPECT_TRUE(finder.Skipped().empty());
}

// One pass for several patterns finds, for each, exactly what its own Search finds: the same
// entries in the same order, the same ones skipped and why, also where patterns overlap and
// where links, a FIFO and a folder named like a file stand among the entries.
TEST_F(ImageFinder, SearchEachFindsWhatEachSearchFinds) {
    ASSERT_EQ(symlink("gone", (m_root + "/B/stale.img").c_str()), 0);
    ASSERT_EQ(symlink((m_root + "/a.img").c_str(), (m_root + "/B/link.img").c_str()), 0);
    // A link to a folder with a file's name: it may count as a folder but must not appear among
    // the files.
    ASSERT_EQ(symlink((m_root + "/A").c_str(), (m_root + "/B/folder.xml").c_str()), 0);
    ASSERT_EQ(mkfifo((m_root + "/B/pipe.img").c_str(), 0600), 0);
    const std::vector<std::string> patterns = {"*.img", "*.xml", "*.*", "b.*", "none.bin"};
    struct Case {
        bool files;
        bool folders;
    } cases[] = {{true, false}, {false, true}, {true, true}};
    // Turns hits and skipped entries into lines of text, so that one comparison covers order,
    // kind, size, write time and reason, and a failure prints readably.
    auto describe = [&](const std::vector<qx::FoundEntry>& results,
                        const std::vector<qx::SkippedEntry>& skipped) {
        std::vector<std::string> lines;
        for (const qx::FoundEntry& e : results) {
            lines.push_back(e.path + (e.is_folder ? " folder " : " file ") +
                            std::to_string(e.size) + " " + std::to_string(e.written));
        }
        for (const qx::SkippedEntry& e : skipped)
            lines.push_back(e.path + ": " + e.why);
        return lines;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "files " << c.files << ", folders " << c.folders);
        FileFinder together;
        together.SetRoot(m_root, true);
        std::vector<qx::PatternFound> found;
        ASSERT_TRUE(together.SearchEach(patterns, c.files, c.folders, &found));
        ASSERT_EQ(found.size(), patterns.size());
        // SearchEach delivers through its output argument, one element per pattern in the order
        // given, and leaves the finder's own results alone.
        EXPECT_TRUE(together.Results().empty());
        for (size_t i = 0; i < patterns.size(); ++i) {
            SCOPED_TRACE(patterns[i]);
            // A fresh finder for each pattern, so no earlier hits can mix into the reference.
            FileFinder alone;
            alone.SetRoot(m_root, true);
            ASSERT_TRUE(alone.Search(patterns[i], c.files, c.folders));
            EXPECT_EQ(describe(found[i].results, found[i].skipped),
                      describe(alone.Results(), alone.Skipped()));
        }
    }
    // The overlap is real: "*.*" takes what "*.img" and "*.xml" take, and more.
    FileFinder finder;
    finder.SetRoot(m_root, true);
    std::vector<qx::PatternFound> found;
    ASSERT_TRUE(finder.SearchEach(patterns, true, false, &found));
    EXPECT_EQ(found[0].results.size(), 4u);  // deep.img, b.IMG, link.img, a.img
    EXPECT_EQ(found[1].results.size(), 1u);  // config.xml
    // "*.*" finds six files: the four images, config.xml and notes. That is more than 4 + 1, so
    // the overlapping pattern did not take hits away from the others or lose its own.
    EXPECT_GT(found[2].results.size(), found[0].results.size() + found[1].results.size());
    EXPECT_TRUE(found[4].results.empty());
}

// The small images are looked for in the image folder, never in the current directory.
TEST(ImageSmallImages, BothMustOpenInTheFolder) {
    const struct {
        bool nsp;
        bool ker;
        bool present;
    } cases[] = {
        {false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
    TempDir dir;
    const std::string folder = dir.path() + "/image";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The current directory holds both: it must not count.
    char cwd[PATH_MAX];
    // The current directory belongs to the whole process; it is saved here and restored at the end
    // so that later tests do not run from this folder.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    ASSERT_TRUE(qx::test::WriteFile("nsp.sma", "n"));
    ASSERT_TRUE(qx::test::WriteFile("ker.sma", "k"));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "nsp " << c.nsp << " ker " << c.ker);
        // Each case starts without either file; on the first pass there is nothing to delete, so
        // the result is not checked.
        unlink((folder + "/nsp.sma").c_str());
        unlink((folder + "/ker.sma").c_str());
        if (c.nsp) {
            ASSERT_TRUE(qx::test::WriteFile(folder + "/nsp.sma", "n"));
        }
        if (c.ker) {
            ASSERT_TRUE(qx::test::WriteFile(folder + "/ker.sma", "k"));
        }
        EXPECT_EQ(qx::SmallImagesPresent(folder), c.present);
        // A trailing slash on the folder must not change the answer.
        EXPECT_EQ(qx::SmallImagesPresent(folder + "/"), c.present);
    }
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(ImageRemoteName, Table) {
    // 255 characters is the longest name accepted; the table also tries 256.
    const std::string long_name(255, 'n');
    // The name is the part below the root with slashes turned into backslashes. The root must end
    // at a component boundary, so /r/imagex is not inside /r/image, and the root itself has no
    // name. A backslash already in a file name is refused, since "a\b.img" would read the same as
    // b.img in a folder a.
    const struct {
        std::string root;
        std::string path;
        bool ok;
        std::string name;
    } cases[] = {
        {"/r/image", "/r/image/a.img", true, "a.img"},
        {"/r/image", "/r/image/sub/a.img", true, "sub\\a.img"},
        {"/r/image/", "/r/image/sub/deeper/a.img", true, "sub\\deeper\\a.img"},
        {"/r/image//", "/r/image/a.img", true, "a.img"},
        {"/r/image", "/r/image/\xff.img", true, "\xff.img"},
        {"/r/image", "/r/imagex/a.img", false, ""},
        {"/r/image", "/r/other/a.img", false, ""},
        {"/r/image", "/r/image", false, ""},
        {"/r/image", "/r/image/", false, ""},
        {"/r/image", "/r/image/" + long_name, true, long_name},
        {"/r/image", "/r/image/" + long_name + "n", false, ""},
        {"/r/image", "/r/image/a\r\nREBOOT.img", false, ""},
        {"/r/image", "/r/image/a\\b.img", false, ""},
        {"/r/image", "/r/image/a\x7f.img", false, ""},
        // "STOR name partition" is read as words: a space would make the name another.
        {"/r/image", "/r/image/fw (1).img", false, ""},
        {"/r/image", "/r/image/cfg dir/config.xml", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        char out[qx::kRemoteNameSize];
        // Filled with a non-zero byte, so a refused name reads as empty only if RemoteNameOf
        // terminated the buffer itself.
        std::memset(out, 'z', sizeof out);
        EXPECT_EQ(qx::RemoteNameOf(c.root, c.path, out, sizeof out), c.ok);
        EXPECT_EQ(std::string(out), c.name);
        // The two functions must agree: a problem is reported exactly when no name is produced.
        EXPECT_EQ(qx::RemoteNameProblem(c.root, c.path) == nullptr, c.ok);
    }
    EXPECT_STREQ(qx::RemoteNameProblem("/r", "/r/fw (1).img"), qx::kNameWithSpace);
    EXPECT_STREQ(qx::RemoteNameProblem("/r", "/r/" + long_name + "n"), qx::kNameTooLong);
    EXPECT_STREQ(qx::RemoteNameProblem("/r", "/q/a.img"), qx::kNameOutsideFolder);
    EXPECT_STREQ(qx::RemoteNameProblem("/r", "/r/a\\b"), qx::kNameWithControl);
    // Four bytes hold "abc" and its NUL; "abcd" needs five and must be refused, not cut.
    char tiny[4];
    EXPECT_FALSE(qx::RemoteNameOf("/r", "/r/abcd", tiny, sizeof tiny));
    EXPECT_TRUE(qx::RemoteNameOf("/r", "/r/abc", tiny, sizeof tiny));
    EXPECT_FALSE(qx::RemoteNameOf("/r", "/r/abc", nullptr, 0));
}

TEST_F(ImageFinder, RemoteNamesOfFoundEntries) {
    FileFinder finder;
    // The root is given with a trailing slash here and again to RemoteNameOf, while the found
    // paths are built from the trimmed root; the names must still come out right.
    finder.SetRoot(m_root + "/", true);
    ASSERT_TRUE(finder.Search("*.img", true, false));
    std::vector<std::string> names;
    for (const qx::FoundEntry& e : finder.Results()) {
        char out[qx::kRemoteNameSize];
        ASSERT_TRUE(qx::RemoteNameOf(m_root + "/", e.path, out, sizeof out)) << e.path;
        names.push_back(out);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A\\A1\\deep.img", "B\\b.IMG", "a.img"}));
}

}  // namespace
