/*
 * Packs the digest text into the token's 32-bit words, unpacks it again, and moves the words to
 * and from the wire. SetText and GetText share one byte layout built from shifts, so it does not
 * depend on the machine's byte order.
 */
#include "framework/MOPasswordToken.h"

#include <openssl/crypto.h>

#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"

namespace {
constexpr std::size_t kFirstTextWord = 2;
}

void CMOPasswordToken::SetText(std::string_view text) {
    for (std::size_t w = kFirstTextWord; w < kWordCount; ++w) {
        words_[w] = 0;
    }
    const std::size_t count = text.size() < kTextLength ? text.size() : kTextLength;
    for (std::size_t i = 0; i < count; ++i) {
        // Through unsigned char first: a negative char would sign-extend and set bits of its
        // neighbours.
        const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(text[i]));
        // For "abcdef", 'a' to 'd' make word 2 0x64636261, and 'f' (i = 5) lands in word 3 shifted
        // by 8.
        words_[kFirstTextWord + i / 4] |= byte << (8 * (i % 4));
    }
}

std::string CMOPasswordToken::GetText() const {
    std::string text;
    for (std::size_t i = 0; i < kTextLength; ++i) {
        const auto byte =
            static_cast<char>((words_[kFirstTextWord + i / 4] >> (8 * (i % 4))) & 0xFF);
        if (byte == '\0') {
            break;
        }
        text.push_back(byte);
    }
    return text;
}

int CMOPasswordToken::Differs(const CMOPasswordToken& other) const {
    return CRYPTO_memcmp(words_.data(), other.words_.data(), sizeof words_) == 0 ? 0 : 1;
}

bool CMOPasswordToken::ReadFrom(CMOWireReader& reader) {
    // Read into a local array so that a short message cannot leave a half-filled token.
    std::array<std::uint32_t, kWordCount> words{};
    for (std::uint32_t& word : words) {
        word = reader.ReadU32();
    }
    if (reader.Failed()) {
        return false;
    }
    words_ = words;
    return true;
}

void CMOPasswordToken::WriteTo(CMOWireWriter& writer) const {
    for (std::uint32_t word : words_) {
        writer.WriteU32(word);
    }
}
