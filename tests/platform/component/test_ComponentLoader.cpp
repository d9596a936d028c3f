/*
 * Tests creating objects through the registry: a library registers its class, and CreateInstance
 * finds it by id or ProgID, loads the library and asks the new object for an interface. A
 * TempRegistry points the environment at a private registry file, so it has to exist before the
 * loader or the tool is used. Further cases write entries by hand to check which library paths and
 * file modes are refused. The last test runs the registration tool as a separate process, which
 * inherits that environment, and then reads the file it leaves.
 */
#include "platform/component/ComponentLoader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "TempRegistry.h"

using namespace component;

namespace {

// Must match the id under which the fake component registers its class.
constexpr const char* kAdderId = "{0D3F241A-9E03-4033-919E-19BBA0650470}";

TEST(ComponentLoader, RegisteredClassIsCreatedByProgIdAndCalledByDispatchId) {
    TempRegistry tmp;
    std::string error;
    ASSERT_EQ(CComponentLoader::RegisterLibrary(FAKE_COMPONENT_PATH, &error), S_OK) << error;

    // The second name is the class id in lower case. Each pass gets a new adder whose total starts
    // at 0; a shared one would reach 84 on the second pass.
    for (const char* name : {"Fake.Adder.1", "{0d3f241a-9e03-4033-919e-19bba0650470}"}) {
        void* p = nullptr;
        ASSERT_EQ(CComponentLoader::CreateInstance(name, IID_IDispatch, &p, &error), S_OK) << error;
        auto* adder = static_cast<IDispatch*>(p);
        CVariant args[] = {CVariant::I4(40)};
        CVariant result;
        EXPECT_EQ(adder->Invoke(1, DISPATCH_METHOD, args, &result), S_OK);
        // A 16-bit argument is accepted too, because the adder widens it with ToI4: 40 + 2 = 42.
        args[0] = CVariant::I2(2);
        EXPECT_EQ(adder->Invoke(1, DISPATCH_METHOD, args, &result), S_OK);
        std::int32_t total = 0;
        EXPECT_TRUE(result.ToI4(&total));
        EXPECT_EQ(total, 42);
        EXPECT_EQ(adder->Invoke(9, DISPATCH_METHOD, args, &result), DISP_E_MEMBERNOTFOUND);
        adder->Release();
    }

    void* p = nullptr;
    // The class is found, but the adder answers only to IUnknown and IDispatch.
    EXPECT_EQ(CComponentLoader::CreateInstance("Fake.Adder.1", IID_IControl, &p, &error),
              E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);

    ASSERT_EQ(CComponentLoader::UnregisterLibrary(FAKE_COMPONENT_PATH, &error), S_OK) << error;
    EXPECT_EQ(CComponentLoader::CreateInstance(kAdderId, IID_IDispatch, &p, &error),
              REGDB_E_CLASSNOTREG);
    EXPECT_NE(error.find("not registered"), std::string::npos) << error;
}

// A registry that names a library others can change, or names it relatively, loads nothing.
TEST(ComponentLoader, UntrustedOrRelativeLibraryIsRefused) {
    TempRegistry tmp;
    std::string copy = tmp.Dir() + "/libcopy.so";
    std::filesystem::copy_file(FAKE_COMPONENT_PATH, copy);
    const struct {
        std::string library;
        mode_t mode;
        HRESULT expected;
        const char* message;
    } cases[] = {
        {copy, 0666, E_ACCESSDENIED, "writable by users other than its owner"},
        {copy, 0664, E_ACCESSDENIED, "writable by users other than its owner"},
        {"libcopy.so", 0644, REGDB_E_CLASSNOTREG, "absolute"},
        {tmp.Dir() + "/missing.so", 0644, E_ACCESSDENIED, "cannot be resolved"},
    };
    for (const auto& c : cases) {
        chmod(copy.c_str(), c.mode);
        CClassRegistry r;
        r.Put(CRegistryEntry{"class", kAdderId, {{"Library", c.library}}});
        std::string error;
        ASSERT_TRUE(r.Save(tmp.File(), &error)) << error;
        void* p = nullptr;
        EXPECT_EQ(CComponentLoader::CreateInstance(kAdderId, IID_IDispatch, &p, &error), c.expected)
            << c.library;
        EXPECT_EQ(p, nullptr);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    chmod(copy.c_str(), 0644);
    // The registry still holds the last case's entry for missing.so, which gives E_ACCESSDENIED as
    // well, so the message is checked for the name of the registry file.
    chmod(tmp.File().c_str(), 0622);
    void* p = nullptr;
    std::string error;
    EXPECT_EQ(CComponentLoader::CreateInstance(kAdderId, IID_IDispatch, &p, &error),
              E_ACCESSDENIED);
    EXPECT_NE(error.find("components.conf"), std::string::npos) << error;
}

}  // namespace

namespace {

// Answers the raw status from std::system, which is 0 only when the command ran and exited with 0.
int Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

TEST(RegistrationTool, RegistersAndUnregistersALibrary) {
    TempRegistry tmp;
    const std::string tool = REGSVR_PATH;
    ASSERT_EQ(Shell(tool + " " FAKE_COMPONENT_PATH), 0);
    CClassRegistry r;
    std::string error;
    ASSERT_TRUE(r.Load(tmp.File(), &error)) << error;
    ASSERT_NE(r.FindClass("Fake.Adder.1"), nullptr);
    // The stored path has its symbolic links resolved, so the build's path is resolved before
    // comparing.
    EXPECT_EQ(r.FindClass("Fake.Adder.1")->Get("Library"),
              std::filesystem::canonical(FAKE_COMPONENT_PATH).string());
    ASSERT_EQ(Shell(tool + " -u " FAKE_COMPONENT_PATH), 0);
    // Loads into the same object, so Load has to replace the entries read earlier for the next
    // lookup to find nothing.
    ASSERT_TRUE(r.Load(tmp.File(), &error)) << error;
    EXPECT_EQ(r.FindClass("Fake.Adder.1"), nullptr);
    EXPECT_NE(Shell(tool + " " + tmp.Dir() + "/missing.so"), 0);
    EXPECT_NE(Shell(tool), 0);
}

}  // namespace
