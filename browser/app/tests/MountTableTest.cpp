// The mount table: its lines read as the kernel writes them, and which
// changes between two readings are at or above a folder (the folder's path
// names something else since).
#include "browser/app/MountTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Mounts_t = std::vector<SMountEntry>;

TEST(MountTable, ReadsNumberAndPlaceOfEachWellFormedLine)
{
    // The mount table lines run out of order (36 before 22), and several are malformed: a first
    // field that is not a number ("x7"), a place that is not absolute ("relative"), a line cut
    // short after four fields, and an empty line. The last line has no line end.
    const std::string strTable = "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw\n"
                                 "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                 "90 22 8:17 / /media/ana/SD\\040card rw - vfat /dev/sdb1 rw\n"
                                 "91 22 0:50 / /mnt/back\\134slash\\011tab rw - tmpfs tmpfs rw\n"
                                 "92 22 0:51 / /mnt/not\\08octal rw - tmpfs tmpfs rw\n"
                                 "x7 22 0:52 / /mnt/bad-number rw - tmpfs tmpfs rw\n"
                                 "93 22 0:53 / relative rw - tmpfs tmpfs rw\n"
                                 "94 22 0:54 /\n"
                                 "\n"
                                 "95 22 0:55 / /mnt/no-line-end rw - tmpfs tmpfs rw";
    // Each entry keeps the first field, the line's own number (36, not the parent's 35), and the
    // fifth field, the place it is mounted (/mnt/parent, not /mnt1). The list is in number order
    // although the input is not, and the malformed lines are gone. \040, \134 and \011 become a
    // space, a backslash and a tab. "\08" stays as written, since 8 is no octal digit.
    const Mounts_t expected {
        { 22, "/" },
        { 36, "/mnt/parent" },
        { 90, "/media/ana/SD card" },
        { 91, "/mnt/back\\slash\ttab" },
        { 92, "/mnt/not\\08octal" },
        { 95, "/mnt/no-line-end" },
    };
    // Vector equality checks both the order and the decoded places.
    EXPECT_EQ(ParseMountTable(strTable), expected);
    // An empty table yields no entries, not an error.
    EXPECT_TRUE(ParseMountTable("").empty());
}

TEST(MountTable, AChangeCountsAtTheFolderAndAboveItOnly)
{
    const Mounts_t base { { 22, "/" }, { 40, "/home" }, { 41, "/mnt/card" } };
    // Appends the extra entries to the base table and sorts by number, then by place, so the
    // "after" lists stay in the same number order as a parsed table.
    auto with = [&](std::vector<SMountEntry> extra) {
        Mounts_t mounts = base;
        mounts.insert(mounts.end(), extra.begin(), extra.end());
        std::sort(mounts.begin(), mounts.end(), [](const SMountEntry& a, const SMountEntry& b) {
            return a.nId != b.nId ? a.nId < b.nId : a.strPoint < b.strPoint;
        });
        return mounts;
    };
    // Drops every entry with that number, as an unmount would.
    auto without = [&](int nId) {
        Mounts_t mounts = base;
        mounts.erase(std::remove_if(mounts.begin(), mounts.end(), [nId](const SMountEntry& e) { return e.nId == nId; }),
            mounts.end());
        return mounts;
    };
    // The places are the same as in the base table; only the number of the mount on /mnt/card
    // differs (41 becomes 51). A change must therefore be found by the number, not only by the
    // place.
    Mounts_t swapped = without(41);
    swapped.push_back({ 51, "/mnt/card" });
    struct SCase {
        const char* pszWhat;
        Mounts_t before;
        Mounts_t after;
        const char* pszFolder;
        bool bChanged;
    };
    // "Above" means a mount on the folder itself or on one of its ancestors. /mnt/card2 is not
    // above /mnt/card because a match must end on a whole folder name, while "/" is above every
    // folder.
    const SCase cases[] = {
        { "nothing changed", base, base, "/mnt/card/DCIM", false },
        { "mounted at the folder", base, with({ { 50, "/mnt/usb" } }), "/mnt/usb", true },
        { "mounted above it", base, with({ { 50, "/mnt/usb" } }), "/mnt/usb/DCIM/100", true },
        { "mounted below it", base, with({ { 50, "/mnt/usb/DCIM" } }), "/mnt/usb", false },
        { "mounted beside it, on a longer name", base, with({ { 50, "/mnt/card2" } }), "/mnt/card", false },
        { "mounted elsewhere", base, with({ { 50, "/media/stick" } }), "/mnt/card", false },
        { "mounted on the root", base, with({ { 50, "/" } }), "/mnt/card", true },
        { "unmounted from the folder", base, without(41), "/mnt/card", true },
        { "unmounted from above it", base, without(41), "/mnt/card/DCIM", true },
        { "unmounted from elsewhere", base, without(40), "/mnt/card/DCIM", false },
        { "unmounted and another mounted in its place", base, swapped, "/mnt/card", true },
        { "a second mount on the same place", base, with({ { 51, "/mnt/card" } }), "/mnt/card/DCIM", true },
    };
    // Each case is checked in both directions, since the same pair read backwards turns a mount
    // into an unmount.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(MountChangedAtOrAbove(c.before, c.after, c.pszFolder), c.bChanged);
        EXPECT_EQ(MountChangedAtOrAbove(c.after, c.before, c.pszFolder), c.bChanged) << "and the other way round";
    }
}

// The table names folders with their links resolved; a folder shown through
// a link is found by where the link leads.
TEST(MountTable, AFolderShownThroughALinkIsFoundByWhereItLeads)
{
    // mkdtemp needs a writable array ending in XXXXXX and rewrites those six characters in place.
    char tmpl[] = "/tmp/vxmtXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    fs::create_directories(root / "disks" / "one" / "DCIM");
    // card is a link to disks/one. The "after" table names only the resolved place, so the folders
    // given through card must be resolved before they are compared.
    fs::create_directory_symlink(root / "disks" / "one", root / "card");
    const Mounts_t before { { 22, "/" } };
    const Mounts_t after { { 22, "/" }, { 60, (root / "disks" / "one").string() } };
    EXPECT_TRUE(MountChangedAtOrAbove(before, after, (root / "card" / "DCIM").string()));
    EXPECT_TRUE(MountChangedAtOrAbove(before, after, (root / "card").string()));
    // disks is the parent of the new mount, so the mount is below it and does not count.
    EXPECT_FALSE(MountChangedAtOrAbove(before, after, (root / "disks").string()));
    // A folder that is gone is compared as far as it exists.
    EXPECT_TRUE(MountChangedAtOrAbove(before, after, (root / "card" / "gone" / "deeper").string()));
    fs::remove_all(root);
}

TEST(MountTable, ReadsTheSystemsTableAndLeavesAnUnreadableOneAsItWas)
{
    Mounts_t mounts;
    // Every table read from the running system is expected to hold a mount on "/".
    ASSERT_TRUE(ReadMountTable("/proc/self/mountinfo", mounts));
    EXPECT_TRUE(std::any_of(mounts.begin(), mounts.end(), [](const SMountEntry& e) { return e.strPoint == "/"; }));

    char tmpl[] = "/tmp/vxmtXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    const Mounts_t kept { { 7, "/kept" } };
    mounts = kept;
    EXPECT_FALSE(ReadMountTable((root / "missing").string(), mounts));
    EXPECT_FALSE(ReadMountTable("", mounts));
    EXPECT_FALSE(ReadMountTable(root.string(), mounts)) << "a folder is no table";
    EXPECT_EQ(mounts, kept);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(root / "table") << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    EXPECT_TRUE(ReadMountTable((root / "table").string(), mounts));
    // A successful read replaces the earlier contents (the /kept entry) instead of adding to them.
    EXPECT_EQ(mounts, (Mounts_t { { 22, "/" } }));
    fs::remove_all(root);
}

} // namespace
