#include "framework/MOPasswordDigest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex& SaltMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& SaltValue() {
    static std::string salt(kDefaultPasswordDigestSalt);
    return salt;
}

std::string ToLowerHex(const unsigned char* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

// Gives back the calling thread's OpenSSL state (its error queue) when a digest is done. Token
// checks run on connection threads that may still be alive when the process exits, and state
// left on them would then stay allocated; OpenSSL makes it again on the next use.
class ThreadStateRelease {
  public:
    ThreadStateRelease() = default;
    ThreadStateRelease(const ThreadStateRelease&) = delete;
    ThreadStateRelease& operator=(const ThreadStateRelease&) = delete;
    ~ThreadStateRelease() { OPENSSL_thread_stop(); }
};

// Four random bytes; the kernel's source first, OpenSSL's generator (itself seeded from the
// kernel) when getrandom is not available.
bool RandomWord(std::uint32_t& word) {
    for (;;) {
        ssize_t got = getrandom(&word, sizeof word, 0);
        if (got == static_cast<ssize_t>(sizeof word)) {
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    ThreadStateRelease release;
    return RAND_bytes(reinterpret_cast<unsigned char*>(&word), sizeof word) == 1;
}

}  // namespace

void SetPasswordDigestSalt(std::string_view salt) {
    std::lock_guard<std::mutex> hold(SaltMutex());
    SaltValue().assign(salt);
}

std::string GetPasswordDigestSalt() {
    std::lock_guard<std::mutex> hold(SaltMutex());
    return SaltValue();
}

std::string ScramblePassword(std::string_view password, std::string_view salt) {
    ThreadStateRelease release;
    std::array<unsigned char, kPasswordDigestLength / 2> derived{};
    int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                               reinterpret_cast<const unsigned char*>(salt.data()),
                               static_cast<int>(salt.size()), kPasswordDigestIterations,
                               EVP_sha256(), static_cast<int>(derived.size()), derived.data());
    std::string text = ok == 1 ? ToLowerHex(derived.data(), derived.size()) : std::string();
    OPENSSL_cleanse(derived.data(), derived.size());
    return text;
}

std::string ScramblePassword(std::string_view password) {
    return ScramblePassword(password, GetPasswordDigestSalt());
}

std::string HashWithKey(std::string_view stage1, std::uint32_t key) {
    ThreadStateRelease release;
    const std::string message = std::to_string(key);
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    const unsigned char* result = HMAC(EVP_sha256(), stage1.data(), static_cast<int>(stage1.size()),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), mac.data(), &length);
    std::string text = result != nullptr ? ToLowerHex(mac.data(), length) : std::string();
    OPENSSL_cleanse(mac.data(), mac.size());
    return text;
}

std::uint32_t DrawPasswordKey() {
    for (;;) {
        std::uint32_t word = 0;
        if (!RandomWord(word)) {
            // Without a random source no key can be trusted, and a guessable key would make the
            // password check replayable; stopping is the only safe answer.
            std::abort();
        }
        word &= kMaxPasswordKey;
        if (word != 0) {
            return word;
        }
    }
}

void WipeText(std::string& text) {
    if (!text.empty()) {
        OPENSSL_cleanse(text.data(), text.size());
    }
    text.clear();
}
