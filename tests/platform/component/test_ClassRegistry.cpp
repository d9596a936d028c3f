/*
 * Tests the class registry in memory and as a text file: entries are put, saved, loaded, found and
 * removed, and malformed text or a file open to other writers is refused. The tests that touch the
 * disk take their path from a TempRegistry, which starts without a registry file and removes its
 * folder at the end. Where the reason for a refusal matters, the error text is searched for a
 * short fragment. The last test covers CVariant conversions and needs no registry.
 */
#include "platform/component/ClassRegistry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "TempRegistry.h"
#include "platform/component/Variant.h"

using namespace component;

namespace {

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    // The stream is a temporary, so the text is written out and the file closed before chmod runs.
    std::ofstream(path) << text;
    // Sets the exact mode, since the one given to a newly created file is cut down by the
    // process's umask.
    chmod(path.c_str(), mode);
}

TEST(ClassRegistry, SavedEntriesReadBackAndAreFoundByIdOrProgId) {
    TempRegistry tmp;
    CClassRegistry r;
    CRegistryEntry e{"class", "{AB12-cd}", {}};
    e.Set("ProgID", "Some.Thing.1");
    e.Set("Library", "/usr/lib/libthing.so");
    r.Put(e);
    r.Put(CRegistryEntry{"typelib", "{77}", {{"Name", "ThingLib"}}});
    std::string error;
    ASSERT_TRUE(r.Save(tmp.File(), &error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(tmp.File().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    CClassRegistry back;
    ASSERT_TRUE(back.Load(tmp.File(), &error)) << error;
    ASSERT_EQ(back.Entries().size(), 2u);
    // The id was stored as {AB12-cd}, so finding it in this spelling shows that letter case is
    // ignored.
    ASSERT_NE(back.FindClass("{ab12-CD}"), nullptr);
    EXPECT_EQ(back.FindClass("Some.Thing.1")->Get("Library"), "/usr/lib/libthing.so");
    EXPECT_EQ(back.FindClass("{77}"), nullptr);  // a type library is not a class
    EXPECT_EQ(back.Find("typelib", "{77}")->Get("Name"), "ThingLib");
    EXPECT_TRUE(back.Remove("class", "{AB12-CD}"));
    EXPECT_EQ(back.FindClass("Some.Thing.1"), nullptr);
}

TEST(ClassRegistry, MissingFileIsEmpty) {
    TempRegistry tmp;
    CClassRegistry r;
    std::string error;
    EXPECT_TRUE(r.Load(tmp.File(), &error));
    EXPECT_TRUE(r.Entries().empty());
}

TEST(ClassRegistry, MalformedFilesAreRejectedWholeWithTheLine) {
    // Comments and blank lines count towards the line number: in the sixth text "=value" follows a
    // comment, an empty line and a header, hence ":4:".
    const struct {
        std::string text;
        const char* where;
    } cases[] = {
        {"Library=/x.so\n", ":1:"},
        {"[class {1}]\nno equals sign\n", ":2:"},
        {"[class]\n", ":1:"},
        {"[widget {1}]\n", ":1:"},
        {"[class {1}\n", ":1:"},
        {"# ok\n\n[class {1}]\n=value\n", ":4:"},
        {"[class {1}]\nName=" + std::string(5000, 'x') + "\n", ":2:"},
    };
    for (const auto& c : cases) {
        CClassRegistry r;
        // Put in before the read, so that a failed Parse can be seen to leave earlier entries
        // alone.
        r.Put(CRegistryEntry{"class", "{keep}", {}});
        std::string error;
        EXPECT_FALSE(r.Parse(c.text, "reg", &error)) << c.text;
        EXPECT_NE(error.find(c.where), std::string::npos) << error;
        EXPECT_NE(r.FindClass("{keep}"), nullptr) << "a failed read changed the registry";
    }
}

TEST(ClassRegistry, FileOrFolderWritableByOthersIsRefused) {
    TempRegistry tmp;
    WriteFile(tmp.File(), "[class {1}]\nLibrary=/x.so\n", 0666);
    CClassRegistry r;
    std::string error;
    EXPECT_FALSE(r.Load(tmp.File(), &error));
    EXPECT_NE(error.find("writable by users other than its owner"), std::string::npos) << error;

    chmod(tmp.File().c_str(), 0644);
    EXPECT_TRUE(r.Load(tmp.File(), &error)) << error;
    // The file itself is back to 0644, so only the folder can cause this refusal.
    chmod(tmp.Dir().c_str(), 0777);
    EXPECT_FALSE(r.Load(tmp.File(), &error));
    EXPECT_NE(error.find("folder"), std::string::npos) << error;
    chmod(tmp.Dir().c_str(), 0700);
}

TEST(ClassRegistry, UpdateKeepsOtherEntriesAndRefusesLineBreaks) {
    TempRegistry tmp;
    std::string error;
    ASSERT_TRUE(CClassRegistry::Update(
        tmp.File(),
        [](CClassRegistry& r) {
            r.Put(CRegistryEntry{"class", "{1}", {{"Library", "/a.so"}}});
            return true;
        },
        &error));
    ASSERT_TRUE(CClassRegistry::Update(
        tmp.File(),
        [](CClassRegistry& r) {
            r.Put(CRegistryEntry{"class", "{2}", {{"Library", "/b.so"}}});
            return true;
        },
        &error));
    // In a file of one setting per line, the second half of this value would be read as a line of
    // its own. The refused update must also leave {1} and {2} on disk.
    EXPECT_FALSE(CClassRegistry::Update(
        tmp.File(),
        [](CClassRegistry& r) {
            r.Put(CRegistryEntry{"class", "{3}", {{"Name", "two\nlines"}}});
            return true;
        },
        &error));
    CClassRegistry r;
    ASSERT_TRUE(r.Load(tmp.File(), &error));
    EXPECT_NE(r.FindClass("{1}"), nullptr);
    EXPECT_NE(r.FindClass("{2}"), nullptr);
    EXPECT_EQ(r.FindClass("{3}"), nullptr);
}

TEST(Variant, ConversionsWidenButNeverGuess) {
    std::int32_t i = 7;
    EXPECT_TRUE(CVariant::I2(-3).ToI4(&i));
    EXPECT_EQ(i, -3);
    EXPECT_FALSE(CVariant::String("5").ToI4(&i));
    EXPECT_FALSE(CVariant::Bool(true).ToI4(&i));
    // Still the -3 from the first conversion: the two that failed left their target untouched.
    EXPECT_EQ(i, -3);
    std::int16_t s = 0;
    // 70000 is above 32767, the largest 16-bit value, so it is refused and not cut down.
    EXPECT_FALSE(CVariant::I4(70000).ToI2(&s));
    std::int16_t key = 65;
    // The variant refers to key itself, which therefore has to outlive it; the write through
    // I2Target shows up in key.
    CVariant ref = CVariant::I2Ref(&key);
    EXPECT_EQ(ref.Type(), VT_BYREF | VT_I2);
    *ref.I2Target() = 0;
    EXPECT_EQ(key, 0);
    CVariant bytes = CVariant::Bytes({1, 2, 3});
    EXPECT_EQ(bytes.Type(), VT_ARRAY | VT_UI1);
    ASSERT_NE(bytes.ByteArray(), nullptr);
    EXPECT_EQ(bytes.ByteArray()->size(), 3u);
    EXPECT_EQ(CVariant::I4(1).ByteArray(), nullptr);
}

}  // namespace
