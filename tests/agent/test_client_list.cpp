/*
 * Exercises CClientList from the outside: what it accepts in a client file, how it words its
 * refusals, how lookups match and what a reload keeps. Most tests write text to a file of their
 * own, build a list from it with a table-driven resolver, and check the status before looking at
 * the entries. Failures come back through the CMOStatus passed in, and a status that already holds
 * an error makes lookups answer 0 or false, so tests clear it or use a fresh one before going on.
 * One test holds a reload inside the resolver to look at the list meanwhile, and the last calls
 * the real resolver.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agent/ClientList.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOStatus.h"
#include "tests/support/TestFifo.h"

namespace {

using namespace std::string_literals;

// Names resolve through this table only, so that no test depends on the host's resolver.
struct FakeHost {
    // Becomes an entry's officialName. Two names that share it count as the same client, which is
    // how "station" and "station.example.com" clash in the format tests.
    std::string official;
    std::vector<std::string> addresses;
};

// Keys are matched exactly, case included, so "Other.Example.Com" resolves while a lower-case
// spelling would not. The entry for "shortname" has an official name without a dot, which the list
// refuses as not fully qualified.
const std::map<std::string, FakeHost> kHosts = {
    {"station", {"station.example.com", {"192.0.2.10"}}},
    {"station.example.com", {"station.example.com", {"192.0.2.10"}}},
    {"Other.Example.Com", {"other.example.com", {"192.0.2.20", "192.0.2.21"}}},
    {"shortname", {"shortname", {"192.0.2.30"}}},
    {"127.0.0.1", {"127.0.0.1", {"127.0.0.1"}}},
};

// Returns false for a name outside the table and leaves both outputs untouched.
bool FakeResolve(const std::string& name, std::string& official,
                 std::vector<std::string>& addresses) {
    auto found = kHosts.find(name);
    if (found == kHosts.end()) {
        return false;
    }
    official = found->second.official;
    addresses = found->second.addresses;
    return true;
}

class ClientListFile : public ::testing::Test {
  protected:
    // Removing a file that is already gone only returns false, so tests may delete path_
    // themselves.
    ~ClientListFile() override { std::filesystem::remove(path_); }

    // Writes the text over any earlier content and builds the list from it, so parsing has
    // finished and its outcome is in status on return.
    std::unique_ptr<CClientList> Load(const std::string& text, CMOStatus& status) {
        // The temporary stream closes at the end of this statement. That flushes the text to disk
        // before the constructor below opens the same path.
        std::ofstream(path_) << text;
        return std::make_unique<CClientList>(path_, status, FakeResolve);
    }

    // The running test's name is part of the path, so tests of this fixture do not overwrite each
    // other's files.
    std::string path_ = testing::TempDir() + "/clients-" +
                        testing::UnitTest::GetInstance()->current_test_info()->name();
};

// Gives an empty string when there is no error, so it can be streamed into an assertion on a good
// status as well.
std::string ErrorText(const CMOStatus& status) {
    return status.GetError() != nullptr ? status.GetError()->GetMessage() : std::string();
}

// Covers the lenient side of the format. Blanks inside a name are dropped, so "station . example .
// com" reads as "station.example.com", and numbers may be hexadecimal or have a leading zero: 0x2
// gives 2 and 01 gives 1.
TEST_F(ClientListFile, ReadsEntriesWithCommentsBlanksAndNumberBases) {
    CMOStatus status;
    auto list = Load(
        "! stations of the lab\n"
        "\n"
        "  station . example . com | 3 | 2   # the console\n"
        "Other.Example.Com|0x2|01\n"
        "127.0.0.1||\n",
        status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    const std::vector<ClientEntry> entries = list->GetEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "station.example.com");
    EXPECT_EQ(entries[0].notificationScheme, 3u);
    EXPECT_EQ(entries[0].accessLevel, 2u);
    // Comment and blank lines are counted too: the first entry stands on the third line of the
    // text.
    EXPECT_EQ(entries[0].lineNumber, 3u);
    EXPECT_EQ(entries[1].officialName, "other.example.com");
    EXPECT_EQ(entries[1].notificationScheme, 2u);
    EXPECT_EQ(entries[1].accessLevel, 1u);
    // No digits read as 0.
    EXPECT_EQ(entries[2].notificationScheme, 0u);
    EXPECT_EQ(entries[2].accessLevel, 0u);
}

// Each case breaks one rule, and the whole message is compared, so a change of wording in the
// parser has to be made here as well.
TEST_F(ClientListFile, FormatErrorsNameTheLineAndEmptyTheList) {
    struct Case {
        // Has to be a std::string: the cases with a NUL use the s suffix to keep their full
        // length, where a plain literal would end at the first NUL.
        std::string text;
        std::uint32_t code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"# comment\nstation\n", 5,
         "Invalid format for client station specified on line 2. Expected delimiter for trap(s) "
         "notifications not found."},
        {"station|1\n", 5,
         "Invalid format for client station specified on line 1. Expected delimiter for "
         "configuration access not found."},
        {"station|4|1\n", 5,
         "Invalid parameter specified for client station entry on line 1. Unknown notification "
         "scheme specified."},
        {"station|1|3\n", 5,
         "Invalid parameter specified for client entry on line 1, client specified 'station'. "
         "Unknown access level specified."},
        {"station|-1|1\n", 5,
         "Invalid parameter specified for client station entry on line 1. Unknown notification "
         "scheme specified."},
        {"shortname|0|1\n", 2,
         "Invalid client 'shortname' specified on line 1. Client name specified does not have a "
         "fully qualified name."},
        {"station|0|1\n!\nstation.example.com|1|2\n", 3,
         "Redundant clients 'station' and 'station.example.com' specified on line 1 and 3. Both "
         "clients resolve to the same offical host name."},
        {std::string(256, 'a') + "\n", 5,
         "Invalid format on line 1. A line holds at most 255 characters."},
        {std::string(76, 'a') + "|0|1\n", 5,
         "Invalid format for client " + std::string(76, 'a') +
             " specified on line 1. A field is longer than 75 characters."},
        // Saved by an editor with a byte-order mark, the first name would resolve to nothing.
        {"\xEF\xBB\xBFstation|1|2\n", 5,
         "Invalid format on line 1. A line holds a byte-order mark."},
        {"# ok\nstation|1|2\xEF\xBB\xBF\n", 5,
         "Invalid format on line 2. A line holds a byte-order mark."},
        // A NUL would cut the name short where it is resolved.
        {"station|1|2\nOther.Example.Com\0.evil|1|2\n"s, 5,
         "Invalid format on line 2. A line holds a NUL character."},
        {"# \0\n"s, 5, "Invalid format on line 1. A line holds a NUL character."},
    };
    for (const Case& c : cases) {
        CMOStatus status;
        auto list = Load(c.text, status);
        // Stops the test unless an error is present, since the next lines dereference GetError().
        ASSERT_TRUE(status.IsError()) << c.text;
        EXPECT_EQ(status.GetError()->GetCategory(), MOCategory::kClientList) << c.text;
        EXPECT_EQ(status.GetError()->GetCode(), c.code) << c.text;
        EXPECT_EQ(ErrorText(status), c.message);
        EXPECT_TRUE(list->GetEntries().empty());
    }
}

// One mebibyte without a line end must give the same answer as a line of 256 characters.
TEST_F(ClientListFile, FileWithoutLineEndsIsRefusedAfterItsFirstLine) {
    CMOStatus status;
    auto list = Load(std::string(1 << 20, 'a'), status);
    ASSERT_TRUE(status.IsError());
    EXPECT_EQ(ErrorText(status), "Invalid format on line 1. A line holds at most 255 characters.");
    EXPECT_TRUE(list->GetEntries().empty());
}

TEST_F(ClientListFile, OnlyARegularFileIsRead) {
    // A FIFO would hold the reader until a writer came, a device could feed it for ever.
    TestFifo fifo;
    for (const std::string& path : {fifo.Path(), std::string("/dev/zero"), testing::TempDir()}) {
        CMOStatus status;
        // Declared outside the lambda so that the list outlives the timed call and can be
        // inspected afterwards.
        std::unique_ptr<CClientList> list;
        ASSERT_TRUE(fifo.ReturnsAtOnce([&] {
            list = std::make_unique<CClientList>(path, status, FakeResolve);
        })) << path;
        ASSERT_TRUE(status.IsError()) << path;
        EXPECT_EQ(status.GetError()->GetCode(), ClientListCode::kCannotOpen);
        EXPECT_EQ(ErrorText(status),
                  "Unable to open client file for reading. It is not a regular file.");
        EXPECT_TRUE(list->GetEntries().empty());
    }

    // A file replaced by a FIFO fails its reload at once and leaves the list as it was.
    CMOStatus status;
    auto list = Load("station|1|2\n", status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    // The regular file has to go first, because a FIFO cannot be created under a name that exists.
    std::filesystem::remove(path_);
    TestFifo replaced(path_);
    ASSERT_TRUE(replaced.ReturnsAtOnce([&] { list->Reload(status); }));
    ASSERT_TRUE(status.IsError());
    EXPECT_EQ(status.GetError()->GetCode(), ClientListCode::kCannotOpen);
    // A failed reload is not counted.
    EXPECT_EQ(list->GetReloadCount(), 0u);
    EXPECT_EQ(list->GetEntries().size(), 1u);
}

// An unresolved name is no error: its line is skipped and the rest of the file still loads, unlike
// a format error, which empties the list.
TEST_F(ClientListFile, NameThatDoesNotResolveIsLeftOut) {
    CMOStatus status;
    auto list = Load("nowhere.example.net|1|2\nstation|0|1\n", status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    ASSERT_EQ(list->GetEntries().size(), 1u);
    EXPECT_EQ(list->GetEntries()[0].name, "station");
}

TEST_F(ClientListFile, MissingFileCannotBeOpened) {
    CMOStatus status;
    CClientList list(path_ + "-absent", status, FakeResolve);
    ASSERT_TRUE(status.IsError());
    EXPECT_EQ(status.GetError()->GetCode(), 4u);
    EXPECT_EQ(ErrorText(status), "Unable to open client file for reading");
}

// The last argument of GetAccessLevel picks the name compared: false for the name as written in
// the file, true for the official name.
TEST_F(ClientListFile, LooksUpByNameOfficialNameAndAddress) {
    CMOStatus status;
    auto list = Load("station|1|1\nOther.Example.Com|0|2\n", status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);

    // By written name without regard to case; by official name exactly.
    EXPECT_EQ(list->GetAccessLevel("STATION", status, false), 1u);
    EXPECT_EQ(list->GetAccessLevel("other.example.com", status, false), 2u);
    EXPECT_EQ(list->GetAccessLevel("station.example.com", status, true), 1u);
    EXPECT_EQ(list->GetAccessLevel("Station.Example.Com", status, true), 0u);

    // By any of the addresses the name resolved to.
    EXPECT_EQ(list->GetAccessLevelByAddress("192.0.2.21", status), 2u);
    EXPECT_EQ(list->GetAccessLevelByAddress("192.0.2.10", status), 1u);
    // An unknown address gives 0 without setting an error. An entry may hold level 0 itself, so 0
    // alone does not tell that a client is unlisted.
    EXPECT_EQ(list->GetAccessLevelByAddress("192.0.2.99", status), 0u);
    EXPECT_EQ(list->GetAccessLevelByAddress("", status), 0u);
    EXPECT_TRUE(status.IsOk());

    // A status that holds an error answers 0.
    status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kFramework, 0));
    // The same address gave 1 above, so the 0 comes from the status alone.
    EXPECT_EQ(list->GetAccessLevelByAddress("192.0.2.10", status), 0u);
}

// The reload count rises only with a successful reload, so it shows here which attempts took
// effect.
TEST_F(ClientListFile, ReloadSwapsInAGoodFileAndKeepsTheOldListOnABadOne) {
    CMOStatus status;
    auto list = Load("station|1|2\n", status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_EQ(list->GetReloadCount(), 0u);

    // Unchanged file: still counted.
    list->Reload(status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_EQ(list->GetReloadCount(), 1u);

    std::ofstream(path_) << "station|1|2\nOther.Example.Com|2|1\n";
    list->Reload(status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_EQ(list->GetReloadCount(), 2u);
    // The two entries have schemes 1 and 2, so a single notification kind picks just one of them.
    ASSERT_EQ(list->GetClientsByNotification(CClientList::kSnmpNotification).size(), 1u);

    // The first line is valid and the second is not; the file must be refused as a whole, not
    // loaded up to the fault.
    std::ofstream(path_) << "station|1|2\nbroken\n";
    list->Reload(status);
    ASSERT_TRUE(status.IsError());
    EXPECT_EQ(status.GetError()->GetCode(), ClientListCode::kFormat);
    EXPECT_EQ(list->GetReloadCount(), 2u);
    EXPECT_EQ(list->GetEntries().size(), 2u);
    // The other status still holds the reload's error and would make the lookup answer 0.
    CMOStatus lookup;
    EXPECT_EQ(list->GetAccessLevel("other.example.com", lookup, false), 1u);

    // A file that has gone is a failed reload as well.
    std::filesystem::remove(path_);
    // Cleared so that the error checked next can only come from this reload.
    status.Clear();
    list->Reload(status);
    ASSERT_TRUE(status.IsError());
    EXPECT_EQ(status.GetError()->GetCode(), ClientListCode::kCannotOpen);
    EXPECT_EQ(list->GetEntries().size(), 2u);
}

TEST_F(ClientListFile, ClientsByNotificationKindInFileOrder) {
    CMOStatus status;
    auto list = Load("station|0|1\nOther.Example.Com|1|1\n127.0.0.1|3|1\n", status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    // Collects the names in the order returned, so the comparisons below check file order as well
    // as membership.
    auto names = [&](std::uint32_t kind) {
        std::vector<std::string> found;
        for (const ClientEntry& entry : list->GetClientsByNotification(kind)) {
            found.push_back(entry.name);
        }
        return found;
    };
    using Names = std::vector<std::string>;
    // Kind 0 selects entries whose scheme is 0. Other kinds act as a bit mask: scheme 3 matches
    // both 1 and 2, and kind 3 matches schemes 1 and 3 since either shared bit is enough.
    EXPECT_EQ(names(0), Names{"station"});
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(names(1), (Names{"Other.Example.Com", "127.0.0.1"}));
    EXPECT_EQ(names(2), Names{"127.0.0.1"});
    EXPECT_EQ(names(3), (Names{"Other.Example.Com", "127.0.0.1"}));
    EXPECT_EQ(names(4), Names{});
}

TEST_F(ClientListFile, ListedAndSchemeByNameOrOfficialName) {
    CMOStatus status;
    auto list = Load("station|3|1\n", status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    EXPECT_TRUE(list->IsListed("Station", status, false));
    EXPECT_TRUE(list->IsListed("station.example.com", status, true));
    // Official names are compared with case, although the written name "Station" matched without
    // it.
    EXPECT_FALSE(list->IsListed("STATION.example.com", status, true));
    EXPECT_EQ(list->GetNotificationScheme("STATION", status, false), 3u);
    EXPECT_EQ(list->GetNotificationScheme("nowhere", status, false), 0u);
    status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kFramework, 0));
    EXPECT_FALSE(list->IsListed("station", status, false));
    EXPECT_EQ(list->GetNotificationScheme("station", status, false), 0u);
}

// Checks a bad file and then a good one; neither may change the entries already loaded.
TEST_F(ClientListFile, CheckFileReportsErrorsAndKeepsNothing) {
    CMOStatus status;
    auto list = Load("station|1|2\n", status);
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    // A second path, which the fixture does not remove, so the test deletes it at its end.
    const std::string other = path_ + "-checked";
    std::ofstream(other) << "station|4|1\n";
    list->CheckFile(other, status);
    EXPECT_EQ(ErrorText(status),
              "Invalid parameter specified for client station entry on line 1. Unknown "
              "notification scheme specified.");
    status.Clear();
    std::ofstream(other) << "Other.Example.Com|1|1\n";
    list->CheckFile(other, status);
    EXPECT_TRUE(status.IsOk()) << ErrorText(status);
    ASSERT_EQ(list->GetEntries().size(), 1u);
    EXPECT_EQ(list->GetEntries()[0].name, "station");
    std::filesystem::remove(other);
}

// Blocks a reload at a known point and looks at the list from this thread. The access level of
// "station" is 1 in the old file and 2 in the new one, so a single lookup tells which list
// answered.
TEST_F(ClientListFile, LookupsDuringASlowReloadSeeOneWholeList) {
    std::ofstream(path_) << "station|1|1\n";
    // The flags and the future are captured by reference in the resolver, so they are declared
    // before the list and outlive it.
    std::atomic<bool> slow{false};
    std::atomic<bool> resolving{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    CMOStatus status;
    CClientList list(
        path_, status,
        [&](const std::string& name, std::string& official, std::vector<std::string>& addresses) {
            // Off while the constructor runs, which would otherwise wait for a release that comes
            // later on this same thread.
            if (slow.load()) {
                resolving.store(true);
                released.wait();
            }
            return FakeResolve(name, official, addresses);
        });
    ASSERT_TRUE(status.IsOk()) << ErrorText(status);
    // The new file is complete before the reload starts, so the thread cannot read half of it.
    std::ofstream(path_) << "station|1|2\nOther.Example.Com|2|2\n";
    slow.store(true);
    std::thread reload([&] {
        // The thread has its own status, so none is shared with the lookups on the main thread.
        CMOStatus local;
        list.Reload(local);
        EXPECT_TRUE(local.IsOk()) << ErrorText(local);
    });
    // Bounds the wait, so a reload that never reaches the resolver fails the test instead of
    // hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!resolving.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(resolving.load());
    // The reload is stuck in name resolution: lookups answer from the old list at once.
    CMOStatus lookup;
    EXPECT_EQ(list.GetAccessLevel("station", lookup, false), 1u);
    EXPECT_EQ(list.GetEntries().size(), 1u);
    // Must come before the join, which would otherwise wait for ever on the blocked resolver. Once
    // released, later calls for further names pass straight through.
    release.set_value();
    reload.join();
    EXPECT_EQ(list.GetAccessLevel("station", lookup, false), 2u);
    EXPECT_EQ(list.GetEntries().size(), 2u);
    EXPECT_EQ(list.GetReloadCount(), 1u);
}

// Calls the static resolver directly, without a file or a list. The dotted address must come back
// both as the official name and as the single address.
TEST(ClientListResolver, ResolvesADottedAddressToItself) {
    std::string official;
    std::vector<std::string> addresses;
    ASSERT_TRUE(CClientList::SystemResolve("127.0.0.1", official, addresses));
    EXPECT_EQ(official, "127.0.0.1");
    EXPECT_EQ(addresses, std::vector<std::string>{"127.0.0.1"});
}

}  // namespace
