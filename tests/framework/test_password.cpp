/*
 * Tests the password exchange from typed text to accepted token. ScramblePassword turns password
 * and salt into a stage one form, the only form the client keeps; HashWithKey joins that form with
 * a key, and the first 20 characters of the result travel in a token of seven words. The agent
 * side holds the same stage one form, checks a token against its current key and changes the key
 * after success, so a token works once. Expected digests are read from a data file and picked by
 * position, so the order of its records matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/MOClientPassword.h"
#include "framework/MOPasswordDigest.h"
#include "framework/MOPasswordToken.h"
#include "framework/MOServerPassword.h"
#include "framework/MOStatus.h"

namespace {

// Vectors computed with the openssl command-line tool by data/make_password_vectors.sh.
struct Stage1Vector {
    std::string password, salt, stage1;
};
// HashWithKey gets stage1 and key and must return stage2, the full digest before a token shortens
// it.
struct Stage2Vector {
    std::string stage1;
    std::uint32_t key;
    std::string stage2;
};

// Both lists keep the order of the file, and the tests rely on it: stage1[1] uses the default
// salt, stage1[3] has the same password with another salt, and stage2[3] belongs to stage1[1] with
// key 1.
struct Vectors {
    std::vector<Stage1Vector> stage1;
    std::vector<Stage2Vector> stage2;
};

// Reads the file on the first call and returns the same vectors from then on. If it cannot be
// opened both lists stay empty, which the size checks in the first digest test report.
const Vectors& LoadVectors() {
    static const Vectors vectors = [] {
        Vectors v;
        const auto path = std::filesystem::path(TARVO_FRAMEWORK_TEST_DATA) / "password_vectors.txt";
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string kind;
            fields >> kind;
            // Lines that start with any other word, and empty lines, are skipped.
            if (kind == "stage1") {
                Stage1Vector s;
                // Extraction stops at white space, so neither a password nor a salt in the file
                // can contain a blank.
                fields >> s.password >> s.salt >> s.stage1;
                v.stage1.push_back(s);
            } else if (kind == "stage2") {
                Stage2Vector s;
                fields >> s.stage1 >> s.key >> s.stage2;
                v.stage2.push_back(s);
            }
        }
        return v;
    }();
    return vectors;
}

void ExpectAuthorization(const CMOStatus& status, std::uint32_t code, const char* text) {
    // An assertion that fails here leaves only this helper, not the calling test. It guards the
    // GetError calls below, which need an error to be present.
    ASSERT_TRUE(status.IsError());
    EXPECT_EQ(status.GetCategory(), 7u);
    EXPECT_EQ(status.GetError()->GetCode(), code);
    EXPECT_EQ(status.GetError()->GetMessage(), text);
}

// A clock the test moves by hand.
struct FakeClock {
    std::int64_t now = 1000;
    // The returned function keeps a pointer to this clock, so the clock must outlive the password
    // that uses it and must not be moved.
    CMOClientPassword::Clock AsClock() {
        return [this] { return now; };
    }
};

}  // namespace

TEST(PasswordDigest, MatchesIndependentlyComputedVectors) {
    const Vectors& v = LoadVectors();
    ASSERT_EQ(v.stage1.size(), 4u);
    ASSERT_EQ(v.stage2.size(), 12u);
    for (const Stage1Vector& s : v.stage1) {
        EXPECT_EQ(ScramblePassword(s.password, s.salt), s.stage1) << s.password << " " << s.salt;
    }
    for (const Stage2Vector& s : v.stage2) {
        const std::string digest = HashWithKey(s.stage1, s.key);
        EXPECT_EQ(digest, s.stage2) << s.key;
        EXPECT_EQ(digest.size(), kPasswordDigestLength);
    }
}

TEST(PasswordDigest, DefaultSaltIsTheSystemsAndTheSettingReplacesIt) {
    // The two records share the password and differ in the salt, so a changed digest can only come
    // from the salt.
    const Stage1Vector& system = LoadVectors().stage1[1];
    const Stage1Vector& other = LoadVectors().stage1[3];
    ASSERT_EQ(system.password, other.password);
    EXPECT_EQ(system.salt, kDefaultPasswordDigestSalt);
    EXPECT_EQ(ScramblePassword(system.password), system.stage1);

    SetPasswordDigestSalt(other.salt);
    EXPECT_EQ(ScramblePassword(other.password), other.stage1);
    // The salt setting is shared by the whole process. Left changed, it would break later tests
    // that compare a client's stage one form with the record for the default salt.
    SetPasswordDigestSalt(kDefaultPasswordDigestSalt);
}

TEST(PasswordDigest, KeysAreNeverZeroAndFitInThirtyOneBits) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t key = DrawPasswordKey();
        // Zero is kept free because it stands for "no key yet" when a client makes a token.
        EXPECT_GE(key, 1u);
        EXPECT_LE(key, kMaxPasswordKey);
        seen.insert(key);
    }
    // 2000 draws from 2^31 values repeat once in about a thousand runs; several repeats would
    // point at a broken source.
    EXPECT_GE(seen.size(), 1998u);
}

TEST(PasswordToken, PacksTwentyCharactersLowByteFirst) {
    CMOPasswordToken token;
    // Word 0 is 1 from the start, word 1 is the subtype and words 2 to 6 hold the text, four
    // characters each.
    EXPECT_EQ(token.GetWords(), (std::array<std::uint32_t, 7>{1, 0, 0, 0, 0, 0, 0}));

    token.SetSubtype(CMOPasswordToken::kSubtypeDigest);
    token.SetText("abcdefghijklmnopqrstuvwxyz");
    const auto& w = token.GetWords();
    EXPECT_EQ(w[1], 2u);
    // The first character goes into the lowest byte: 'a' is 0x61 and 'd' is 0x64. Five words of
    // four give 20 characters, so u to z are dropped.
    EXPECT_EQ(w[2], 0x64636261u);  // "abcd"
    EXPECT_EQ(w[6], 0x74737271u);  // "qrst": the text stops at 20 characters
    EXPECT_EQ(token.GetText(), "abcdefghijklmnopqrst");

    // A shorter text must also clear what the longer one left: without that, word 3 would still
    // hold "efgh".
    token.SetText("xy");
    EXPECT_EQ(token.GetWords()[2], 0x7978u);
    EXPECT_EQ(token.GetWords()[3], 0u);
    EXPECT_EQ(token.GetText(), "xy");

    CMOPasswordToken same;
    same.SetSubtype(CMOPasswordToken::kSubtypeDigest);
    same.SetText("xy");
    EXPECT_EQ(token.Differs(same), 0);
    same.SetText("xz");
    EXPECT_EQ(token.Differs(same), 1);
}

TEST(ClientPassword, FormatRule) {
    struct Case {
        const char* text;
        std::uint32_t code;  // 0: accepted
    };
    // Lengths from 4 to 16 are accepted, and the rows with 3, 4, 16 and 17 characters test both
    // edges. Of the characters, letters and digits pass, while a hyphen, a blank and bytes outside
    // ASCII are refused.
    const Case cases[] = {
        {"", 4},
        {"abc", 4},
        {"abcd", 0},
        {"Abcdefgh12345678", 0},
        {"Abcdefgh123456789", 5},
        {"abc-defg", 6},
        {"abc defg", 6},
        {"p\xC3\xA4sswort", 6},
        {"ab-", 4},  // length is checked before characters
    };
    for (const Case& c : cases) {
        CMOStatus status;
        CMOClientPassword::ValidateFormat(c.text, status);
        if (c.code == 0) {
            EXPECT_TRUE(status.IsOk()) << c.text;
        } else {
            ASSERT_TRUE(status.IsError()) << c.text;
            EXPECT_EQ(status.GetCategory(), 7u) << c.text;
            EXPECT_EQ(status.GetError()->GetCode(), c.code) << c.text;
        }
    }
    CMOStatus status;
    CMOClientPassword::ValidateFormat("abc", status);
    ExpectAuthorization(status, 4, "Insufficient number of characters for password");
    // Cleared between the calls so that each comparison sees the error of its own call.
    status.Clear();
    CMOClientPassword::ValidateFormat("abcdefghijklmnopq", status);
    ExpectAuthorization(status, 5, "Password's length exceeds the maximum allowed for passwords");
    status.Clear();
    CMOClientPassword::ValidateFormat("abc-defg", status);
    ExpectAuthorization(status, 6,
                        "One or more invalid characters have been specified for the password");
}

TEST(ClientPassword, KeepsOnlyTheStageOneFormAndWipesItOnClear) {
    const Stage1Vector& v = LoadVectors().stage1[1];
    CMOClientPassword password;
    std::string text;
    EXPECT_FALSE(password.GetText(text));

    password.Set(v.password);
    EXPECT_TRUE(password.IsSet());
    EXPECT_TRUE(password.GetText(text));
    EXPECT_EQ(text, v.stage1);

    password.Clear();
    EXPECT_FALSE(password.IsSet());
    EXPECT_FALSE(password.GetText(text));
    // The string still held the digest from the call before, so a failed GetText has to empty it
    // as well as return false.
    EXPECT_TRUE(text.empty());
}

// Traced on the fake clock: set at 1000, used at 4600 and again at 8200, each exactly 3600 seconds
// after the last renewal and still valid. At 11801 the age is 3601, and the password has expired.
TEST(ClientPassword, ValidityOfAnHourSlidesWithEachUse) {
    FakeClock clock;
    CMOClientPassword password(clock.AsClock());
    {
        CMOStatus status;
        EXPECT_FALSE(password.CheckUsable(status));
        ExpectAuthorization(status, 2, "Please supply the password for this operation");
    }
    password.Set("Secret12");
    clock.now += 3600;  // the last second of the hour
    {
        CMOStatus status;
        EXPECT_TRUE(password.CheckUsable(status));
        EXPECT_TRUE(status.IsOk());
    }
    clock.now += 3600;  // an hour after that use: still valid, because the use renewed it
    {
        CMOStatus status;
        EXPECT_TRUE(password.CheckUsable(status));
    }
    clock.now += 3601;
    {
        CMOStatus status;
        EXPECT_FALSE(password.CheckUsable(status));
        ExpectAuthorization(status, 3,
                            "Password has expired. Please supply the password for this operation");
        std::string text;
        // The failed check also erases the stored form, so an expired password cannot be read
        // afterwards.
        EXPECT_FALSE(password.IsSet());
        EXPECT_FALSE(password.GetText(text));
        EXPECT_TRUE(text.empty());
    }
    {
        // The password is gone by now, so an empty status would get category 7. The check still
        // answers false but keeps category 4.
        CMOStatus status(4);
        EXPECT_FALSE(password.CheckUsable(status));
        EXPECT_EQ(status.GetCategory(), 4u);  // an error already held is left alone
    }
}

// The check of a received token by the agent, with the tokens the client really makes.
TEST(PasswordCheck, TokenMatrix) {
    const Stage1Vector& v = LoadVectors().stage1[1];
    const std::uint32_t key = 12345;

    CMOClientPassword typed;
    typed.Set(v.password);
    CMOClientPassword untyped;

    struct Case {
        const char* name;
        const CMOClientPassword* client;
        std::uint32_t clientKey;
        bool agentHasPassword;
        std::uint32_t code;  // 0: accepted
    };
    // Code 2 means that the token carried no password, code 7 that it carried one which did not
    // match, as with key 12346 against 12345. An agent without a password accepts either kind,
    // whatever key the client used.
    const Case cases[] = {
        {"right password and key", &typed, key, true, 0},
        {"no password typed", &untyped, key, true, 2},
        {"no key yet", &typed, 0, true, 2},
        {"stale key", &typed, key + 1, true, 7},
        {"agent without password, no password typed", &untyped, key, false, 0},
        {"agent without password, password typed", &typed, 77, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMOPasswordToken token;
        CMOStatus status;
        c.client->MakeToken(token, c.clientKey, status);
        // Having no password or no key is no error for the client: it sends a token with subtype 1
        // and no text, and the agent decides.
        ASSERT_TRUE(status.IsOk());
        if (c.client == &untyped || c.clientKey == 0) {
            EXPECT_EQ(token.GetWords(), (std::array<std::uint32_t, 7>{1, 1, 0, 0, 0, 0, 0}));
        } else {
            EXPECT_EQ(token.GetSubtype(), 2u);
            EXPECT_EQ(token.GetText(), HashWithKey(v.stage1, c.clientKey).substr(0, 20));
        }

        CMOServerPassword agent;
        if (c.agentHasPassword) {
            // The agent gets the stage one form itself, not the typed password, so it has to be
            // the same form the client derives.
            agent.Set(v.stage1);
        }
        agent.SetKey(key);
        agent.ValidateToken(token, agent.GetKey(), status);
        if (c.code == 0) {
            EXPECT_TRUE(status.IsOk());
            // A check with a password moves the key on; without one the key stays.
            EXPECT_EQ(agent.IsValidated(), c.agentHasPassword);
            EXPECT_EQ(agent.GetKey() != key, c.agentHasPassword);
            EXPECT_NE(agent.GetKey(), 0u);
        } else {
            ASSERT_TRUE(status.IsError());
            EXPECT_EQ(status.GetCategory(), 7u);
            EXPECT_EQ(status.GetError()->GetCode(), c.code);
            // A refusal leaves the key as it was, so a client can try again with the key it
            // already has.
            EXPECT_EQ(agent.GetKey(), key);
            EXPECT_FALSE(agent.IsValidated());
        }
    }
}

TEST(PasswordCheck, WrongPasswordAndReplayedTokenAreRefused) {
    const Vectors& v = LoadVectors();
    CMOServerPassword agent;
    agent.Set(v.stage1[1].stage1);
    agent.SetKey(12345);

    CMOClientPassword other;
    other.Set(v.stage1[0].password);
    CMOPasswordToken wrong;
    CMOStatus status;
    // Made with the agent's own key, so the password is the only thing wrong with this token.
    other.MakeToken(wrong, 12345, status);
    agent.ValidateToken(wrong, agent.GetKey(), status);
    ExpectAuthorization(status, 7,
                        "Password received was not valid.  Please supply the password for this "
                        "operation");

    // The right token is accepted once; the key moves on, so the same token then fails.
    CMOPasswordToken right;
    right.SetSubtype(CMOPasswordToken::kSubtypeDigest);
    // Make sure that the record picked by position really belongs to the agent's password and to
    // key 1, which is set below.
    ASSERT_EQ(v.stage2[3].stage1, v.stage1[1].stage1);
    ASSERT_EQ(v.stage2[3].key, 1u);
    right.SetText(v.stage2[3].stage2);
    agent.SetKey(1);
    // The status still holds the refusal from above and would hide the result of the next check.
    status.Clear();
    agent.ValidateToken(right, agent.GetKey(), status);
    EXPECT_TRUE(status.IsOk());
    // GetKey now returns the new key, so the unchanged text, made with key 1, no longer matches.
    agent.ValidateToken(right, agent.GetKey(), status);
    EXPECT_EQ(status.GetError()->GetCode(), 7u);
}
