/*
 * Checks the registry both through the calls an application makes and through the text file that
 * holds its keys. The fixture gives each of its tests a board of its own, so keys made by one test
 * don't reach the next. Most tests create a key, change values through its handle, then read back
 * through a second handle, the file text or both. A call to RegistryDropVolatileKeys plays the
 * part of a boot, and armed board faults make changes fail. Result codes are compared as plain
 * numbers, with 0 for success.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "tests/support/TestBoard.h"

namespace {

using platform::RegistryKey;

// The two keys share the parent Halvion, so a test can drop one and still see that the parent and
// the other key stay.
const std::u16string kRz500 = u"\\SOFTWARE\\Halvion\\RZ500";
const std::u16string kKickCount = u"\\SOFTWARE\\Halvion\\KickCount";

class PlatformRegistry : public ::testing::Test {
 protected:
  // EXPECT is used because a gtest ASSERT returns without a value and so can't stand in a function
  // that returns a key. After a failed create the test therefore runs on with whatever key it got.
  RegistryKey Create(const std::u16string& path, platform::Volatile kind = platform::Volatile::No) {
    RegistryKey key;
    EXPECT_EQ(platform::RegistryCreateKey(path, &key, kind), 0u);
    return key;
  }
  // Gives only the result code; the handle is local and ends with the call, so these probes leave
  // the test no open key.
  u32 Open(const std::u16string& path) {
    RegistryKey key;
    return platform::RegistryOpenKey(path, &key);
  }
  // What another process would read: the text of the file, whatever this process cached.
  std::string FileText() const { return board_.ReadHostFile("registry"); }

  // Built before the test body and destroyed after it, so the board outlives each key that is
  // local to a test.
  TestBoard board_;
};

TEST_F(PlatformRegistry, ValuesOfEveryTypeSurviveAReopenAndABoot) {
  RegistryKey key = Create(kRz500);
  const u8 blob[] = {0x00, 0xFF, 0x10};
  // Nine UTF-16 units, 18 bytes: "one" and its NUL, "two" and its NUL, then the closing NUL. The
  // sizes passed and compared include all of them.
  const char16_t list[] = u"one\0two\0";  // and the array's own NUL ends the list
  ASSERT_EQ(key.SetDword(u"DoorCount", 16), 0u);
  // Quotes, a backslash and a non-ASCII letter would break the line in the file if they weren't
  // escaped and encoded on the way out and back.
  ASSERT_EQ(key.SetString(u"Name", u"Front \"door\" \\ caf\u00E9"), 0u);
  ASSERT_EQ(key.SetValue(u"Blob", platform::kRegBinary, blob, sizeof blob), 0u);
  ASSERT_EQ(key.SetValue(u"List", platform::kRegMultiSz, list, sizeof list), 0u);
  ASSERT_EQ(key.Flush(), 0u);
  key.Close();
  // The handle is closed and the boot done first, so the reads below go through a fresh handle.
  ASSERT_TRUE(platform::RegistryDropVolatileKeys(board_.Folder()));

  RegistryKey again;
  ASSERT_EQ(platform::RegistryOpenKey(kRz500, &again), 0u);
  u32 dword = 0;
  EXPECT_EQ(again.QueryDword(u"DoorCount", &dword), 0u);
  EXPECT_EQ(dword, 16u);
  std::u16string name;
  EXPECT_EQ(again.QueryString(u"Name", &name), 0u);
  EXPECT_EQ(name, u"Front \"door\" \\ caf\u00E9");
  u8 blobBack[8] = {};
  // The size goes in as the buffer's capacity, 8, and comes back as the length of the data, 3,
  // which is why it must be set again before the next query.
  u32 type = 0, size = sizeof blobBack;
  EXPECT_EQ(again.QueryValue(u"Blob", &type, blobBack, &size), 0u);
  EXPECT_EQ(type, u32(platform::kRegBinary));
  EXPECT_EQ(std::vector<u8>(blobBack, blobBack + size), std::vector<u8>(blob, blob + sizeof blob));
  char16_t listBack[16] = {};
  size = sizeof listBack;
  EXPECT_EQ(again.QueryValue(u"List", &type, listBack, &size), 0u);
  EXPECT_EQ(type, u32(platform::kRegMultiSz));
  EXPECT_EQ(std::u16string(listBack, size / 2), std::u16string(list, sizeof list / 2));
}

TEST_F(PlatformRegistry, NamesMatchWithoutCaseAndKeepTheirCase) {
  RegistryKey key = Create(kRz500);
  ASSERT_EQ(key.SetDword(u"DoorCount", 1), 0u);
  // Overwrites DoorCount instead of adding a second value; the file must then hold 2 under the
  // spelling used first.
  ASSERT_EQ(key.SetDword(u"DOORCOUNT", 2), 0u);
  ASSERT_EQ(key.SetDword(u"\u00C9tage", 3), 0u);

  RegistryKey lower;
  // Differs from the created path in case, in the missing leading backslash and in the extra
  // trailing one. Path() still gives the spelling from the creation.
  ASSERT_EQ(platform::RegistryOpenKey(u"software\\HALVION\\rz500\\", &lower), 0u);
  EXPECT_EQ(lower.Path(), kRz500);
  u32 value = 0;
  EXPECT_EQ(lower.QueryDword(u"doorcount", &value), 0u);
  EXPECT_EQ(value, 2u);
  // Case is ignored beyond ASCII too: the value was stored with a capital accented letter and is
  // asked for with the small one.
  EXPECT_EQ(lower.QueryDword(u"\u00E9TAGE", &value), 0u);
  EXPECT_EQ(value, 3u);

  // Starts as true, so the false expected below must have been written by the call.
  bool created = true;
  RegistryKey same;
  ASSERT_EQ(platform::RegistryCreateKey(u"\\Software\\Halvion\\Rz500", &same,
                                        platform::Volatile::No, &created),
            0u);
  EXPECT_FALSE(created);
  EXPECT_EQ(same.Path(), kRz500);
  std::string text = FileText();
  EXPECT_NE(text.find("\"DoorCount\" = dword:0x00000002"), std::string::npos) << text;
  EXPECT_EQ(text.find("DOORCOUNT"), std::string::npos) << text;
}

TEST_F(PlatformRegistry, QueryResults) {
  RegistryKey key = Create(kRz500);
  ASSERT_EQ(key.SetString(u"Name", u"Lobby"), 0u);  // 12 bytes with its NUL
  struct Case {
    const char* what;
    const char16_t* name;
    bool withData;
    u32 bufferSize;
    u32 result;
    u32 sizeOut;
  };
  // The size comes back as the bytes needed, 12, whether the data fitted, was too long or wasn't
  // asked for. Only a missing value leaves it as passed in, here 64. A null buffer with size 0
  // counts as a question about the size and succeeds, while a real buffer of 4 bytes gives 234.
  const Case cases[] = {
      {"missing value", u"Other", true, 64, 2, 64}, {"small buffer", u"Name", true, 4, 234, 12},
      {"size asked", u"Name", false, 0, 0, 12},     {"exact buffer", u"Name", true, 12, 0, 12},
      {"large buffer", u"Name", true, 64, 0, 12},
  };
  for (const auto& c : cases) {
    u8 buffer[64] = {};
    u32 type = 99, size = c.bufferSize;
    EXPECT_EQ(key.QueryValue(c.name, &type, c.withData ? buffer : nullptr, &size), c.result)
        << c.what;
    EXPECT_EQ(size, c.sizeOut) << c.what;
    // A missing value has no type to report, so the type is compared only when the value was
    // found, the too small buffer included.
    if (c.result != 2) {
      EXPECT_EQ(type, u32(platform::kRegSz)) << c.what;
    }
  }
  u32 dword = 0;
  // The value exists but is a string, so the result differs from the 2 of a missing one.
  EXPECT_EQ(key.QueryDword(u"Name", &dword), 87u);
  EXPECT_EQ(key.QueryDword(u"Missing", &dword), 2u);
  EXPECT_EQ(key.DeleteValue(u"Missing"), 2u);
  EXPECT_EQ(key.DeleteValue(u"NAME"), 0u);
  std::u16string text;
  EXPECT_EQ(key.QueryString(u"Name", &text), 2u);
  // Never opened, so reading and writing through it both give 6.
  RegistryKey closed;
  EXPECT_EQ(closed.QueryDword(u"Name", &dword), 6u);
  EXPECT_EQ(closed.SetDword(u"Name", 1), 6u);
}

TEST_F(PlatformRegistry, KeyPaths) {
  Create(kRz500);
  struct Case {
    std::u16string path;
    u32 open;
  };
  // A well-formed path that names no key gives 2; a malformed one gives 87. Malformed here means
  // empty, only a backslash, an empty part between two backslashes, a control character, or a part
  // of 256 characters.
  const Case cases[] = {
      {kRz500, 0},
      {u"SOFTWARE\\Halvion", 0},  // made as a parent
      {u"\\SOFTWARE\\Halvion\\RZ501", 2},
      {u"", 87},
      {u"\\", 87},
      {u"\\SOFTWARE\\\\Halvion", 87},
      {u"\\SOFTWARE\\Hal\u0001vion", 87},
      {u"\\SOFTWARE\\" + std::u16string(256, u'x'), 87},
  };
  for (const auto& c : cases) EXPECT_EQ(Open(c.path), c.open) << platform::Utf16ToUtf8(c.path);
  RegistryKey key;
  EXPECT_EQ(platform::RegistryCreateKey(u"\\A\\\\B", &key), 87u);
  EXPECT_FALSE(key.IsOpen());
}

TEST_F(PlatformRegistry, ABootDropsVolatileKeysAndTheirSubkeys) {
  RegistryKey kept = Create(kRz500);
  ASSERT_EQ(kept.SetDword(u"DoorCount", 16), 0u);
  // The handle stays open across the boot on purpose, to show below what a change through it gives
  // once its key is gone.
  RegistryKey kick = Create(kKickCount, platform::Volatile::Yes);
  ASSERT_EQ(kick.SetDword(u"Count", 3), 0u);
  Create(kKickCount + u"\\Sub");  // asked for as a normal key, volatile as its parent is
  Create(u"\\SOFTWARE\\Halvion\\KickCountLater");  // a name that only starts the same

  ASSERT_TRUE(platform::RegistryDropVolatileKeys(board_.Folder()));
  EXPECT_EQ(Open(kKickCount), 2u);
  EXPECT_EQ(Open(kKickCount + u"\\Sub"), 2u);
  EXPECT_EQ(Open(u"\\SOFTWARE\\Halvion\\KickCountLater"), 0u);
  EXPECT_EQ(Open(u"\\SOFTWARE\\Halvion"), 0u);
  u32 value = 0;
  // A handle opened before the boot goes on working when its own key was kept.
  EXPECT_EQ(kept.QueryDword(u"DoorCount", &value), 0u);
  EXPECT_EQ(value, 16u);
  EXPECT_EQ(kick.SetDword(u"Count", 4), 2u);  // its key is gone
}

TEST_F(PlatformRegistry, BoardDwordsNeedNoApplication) {
  ASSERT_TRUE(platform::RegistrySetBoardDword(board_.Folder(), kRz500, u"JumperJP2", 0));
  ASSERT_TRUE(platform::RegistrySetBoardDword(board_.Folder(), kRz500, u"JumperJP3", 1));
  // Same value as the first call in another case, so JP2 must end as 1, not 0.
  ASSERT_TRUE(platform::RegistrySetBoardDword(board_.Folder(), kRz500, u"jumperjp2", 1));
  EXPECT_FALSE(platform::RegistrySetBoardDword(board_.Folder(), u"", u"X", 1));
  RegistryKey key;
  ASSERT_EQ(platform::RegistryOpenKey(kRz500, &key), 0u);
  // Neither 9 is ever stored, so a query that wrote nothing would show.
  u32 jp2 = 9, jp3 = 9;
  EXPECT_EQ(key.QueryDword(u"JumperJP2", &jp2), 0u);
  EXPECT_EQ(key.QueryDword(u"JumperJP3", &jp3), 0u);
  EXPECT_EQ(jp2, 1u);
  EXPECT_EQ(jp3, 1u);
}

TEST_F(PlatformRegistry, ParallelThreadsLoseNoChange) {
  Create(kRz500);
  constexpr int kThreads = 8;
  constexpr int kValues = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread opens its own handle and writes names of its own, T0_0 to T7_24, 200 in all. If
    // two changes started from the same old contents, the later one would wipe out the other's
    // value.
    threads.emplace_back([t] {
      RegistryKey key;
      ASSERT_EQ(platform::RegistryOpenKey(kRz500, &key), 0u);
      for (int i = 0; i < kValues; ++i)
        ASSERT_EQ(
            key.SetDword(platform::Utf8ToUtf16("T" + std::to_string(t) + "_" + std::to_string(i)),
                         u32(i)),
            0u);
    });
  }
  for (auto& thread : threads) thread.join();
  RegistryKey key;
  ASSERT_EQ(platform::RegistryOpenKey(kRz500, &key), 0u);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kValues; ++i) {
      // Outside the stored range 0 to 24, so it can't pass for a value read.
      u32 value = 999;
      EXPECT_EQ(
          key.QueryDword(platform::Utf8ToUtf16("T" + std::to_string(t) + "_" + std::to_string(i)),
                         &value),
          0u);
      EXPECT_EQ(value, u32(i));
    }
  }
}

TEST_F(PlatformRegistry, TwoProcessesLoseNoChange) {
  Create(kRz500);
  constexpr int kValues = 40;
  // Returns a bool instead of asserting, because a gtest failure recorded in the child would stay
  // in the child's memory; the exit status carries the result to the parent.
  auto writeValues = [](const char* prefix) {
    RegistryKey key;
    if (platform::RegistryOpenKey(kRz500, &key) != 0) return false;
    for (int i = 0; i < kValues; ++i)
      if (key.SetDword(platform::Utf8ToUtf16(prefix + std::to_string(i)), u32(i)) != 0)
        return false;
    return true;
  };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit skips destructors and exit handlers, so the child neither tears down the board it shares
  // with the parent nor runs the remaining tests.
  if (child == 0) ::_exit(writeValues("Child") ? 0 : 1);
  EXPECT_TRUE(writeValues("Parent"));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  RegistryKey key;
  ASSERT_EQ(platform::RegistryOpenKey(kRz500, &key), 0u);
  for (const char* prefix : {"Child", "Parent"}) {
    for (int i = 0; i < kValues; ++i) {
      u32 value = 999;
      EXPECT_EQ(key.QueryDword(platform::Utf8ToUtf16(prefix + std::to_string(i)), &value), 0u)
          << prefix << i;
      EXPECT_EQ(value, u32(i));
    }
  }
}

TEST_F(PlatformRegistry, ADamagedLineIsSkippedAndTheRestKept) {
  board_.WriteHostFile("registry",
                       "[HKLM\\SOFTWARE\\Halvion\\RZ500]\n"
                       "\"DoorCount\" = dword:0x00000010\n"
                       "\"Broken\" = dword:0x1G\n"
                       "\"Name\" = sz:\"Lobby\"\n"
                       "[HKLM\\SOFTWARE\\Other]\n"
                       "\"Flag\" = dword:0x1\n");
  RegistryKey key;
  ASSERT_EQ(platform::RegistryOpenKey(kRz500, &key), 0u);
  u32 value = 0;
  EXPECT_EQ(key.QueryDword(u"DoorCount", &value), 0u);
  EXPECT_EQ(value, 16u);
  EXPECT_EQ(key.QueryDword(u"Broken", &value), 2u);
  std::u16string name;
  EXPECT_EQ(key.QueryString(u"Name", &name), 0u);
  EXPECT_EQ(name, u"Lobby");
  EXPECT_EQ(Open(u"\\SOFTWARE\\Other"), 0u);
  EXPECT_TRUE(board_.HasDebugLine("Registry: line 3 skipped"));

  ASSERT_EQ(key.SetDword(u"DoorCount", 17), 0u);  // the rewrite keeps every readable line
  // The sections that were read keep their order and dwords are written out in eight digits.
  // SOFTWARE and Halvion had no section of their own; as parents of the keys read they now follow
  // at the end, without values.
  EXPECT_EQ(FileText(),
            "[HKLM\\SOFTWARE\\Halvion\\RZ500]\n"
            "\"DoorCount\" = dword:0x00000011\n"
            "\"Name\" = sz:\"Lobby\"\n"
            "\n"
            "[HKLM\\SOFTWARE\\Other]\n"
            "\"Flag\" = dword:0x00000001\n"
            "\n"
            "[HKLM\\SOFTWARE]\n"
            "\n"
            "[HKLM\\SOFTWARE\\Halvion]\n");
  size_t reports = 0;
  for (const auto& line : board_.DebugLines()) reports += line.find("skipped") != std::string::npos;
  EXPECT_EQ(reports, 1u);  // read several times, reported once
}

TEST_F(PlatformRegistry, AFailedChangeChangesNothing) {
  RegistryKey key = Create(kRz500);
  ASSERT_EQ(key.SetDword(u"DoorCount", 16), 0u);
  std::string before = FileText();
  // Whichever way the write breaks off, the result is 112, and both the file and the value read
  // back must still be the old ones.
  for (const char* fault : {"fail:1@registry", "crash:1@registry", "torn:1@registry"}) {
    ASSERT_TRUE(board_.ArmFaults(fault));
    EXPECT_EQ(key.SetDword(u"DoorCount", 17), 112u) << fault;
    EXPECT_EQ(FileText(), before) << fault;
    u32 value = 0;
    EXPECT_EQ(key.QueryDword(u"DoorCount", &value), 0u);
    EXPECT_EQ(value, 16u) << fault;
  }
  // After a crash the in-process board fails every later change too, creates included.
  RegistryKey other;
  EXPECT_EQ(platform::RegistryCreateKey(u"\\SOFTWARE\\New", &other), 112u);
  EXPECT_EQ(key.DeleteValue(u"DoorCount"), 112u);
  // Reading still works while changes fail, and the refused create has left no key behind.
  EXPECT_EQ(Open(u"\\SOFTWARE\\New"), 2u);
  ASSERT_TRUE(board_.ArmFaults("fail:2@RamDisk"));  // another volume's faults leave it alone
  EXPECT_EQ(key.SetDword(u"DoorCount", 18), 0u);
}

// Uses no fixture and so no board; opening and creating both give 50 then.
TEST(PlatformRegistryWithoutBoard, HasNoRegistry) {
  RegistryKey key;
  EXPECT_EQ(platform::RegistryOpenKey(kRz500, &key), 50u);
  EXPECT_EQ(platform::RegistryCreateKey(kRz500, &key), 50u);
}

}  // namespace
