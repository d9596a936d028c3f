/*
 * Holds an error as a category, a code and a text, and moves the three over the wire in that
 * order. The text is given by the caller, read from the wire, or built by BuildMessage from the
 * category's default wording and the code.
 */
#include "framework/MOErrorInfo.h"

#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"

CMOErrorInfo::CMOErrorInfo(uint32_t category) : CMOErrorInfo(category, 0) {}

CMOErrorInfo::CMOErrorInfo(uint32_t category, uint32_t code) : category_(category), code_(code) {
    BuildMessage();
}

CMOErrorInfo::CMOErrorInfo(uint32_t category, uint32_t code, std::string message)
    : category_(category), code_(code), message_(std::move(message)) {}

void CMOErrorInfo::Assign(const CMOErrorInfo& other) {
    category_ = other.category_;
}

bool CMOErrorInfo::IsEqual(const CMOErrorInfo& other) const {
    return category_ == other.category_;
}

bool CMOErrorInfo::HasDetails() const {
    return false;
}

void CMOErrorInfo::ReadFrom(CMOWireReader& reader) {
    category_ = reader.ReadU32();
    code_ = reader.ReadU32();
    // An empty text from the wire stays empty, since no default is built here.
    message_ = reader.ReadString();
}

void CMOErrorInfo::WriteTo(CMOWireWriter& writer) const {
    writer.WriteU32(category_);
    writer.WriteU32(code_);
    writer.WriteString(message_);
}

void CMOErrorInfo::SetCategory(uint32_t category) {
    category_ = category;
    BuildMessage();
}

const char* CMOErrorInfo::DefaultText(uint32_t category) {
    switch (category) {
        case MOCategory::kObjectInvalid:
            return "Object is invalid.";
        case MOCategory::kFramework:
            return "Framework error: ";
        case MOCategory::kManagedObject:
            return "Managed Object error: ";
        // The empty text makes BuildMessage leave the message empty, without even the code.
        case MOCategory::kCommunication:
        case MOCategory::kResource:
            return "";
        case MOCategory::kAuthorization:
            return "Authorization error: ";
        default:
            return "Unknown error category: ";
    }
}

void CMOErrorInfo::BuildMessage() {
    // Default wording fills only an empty message, so a text already present is kept.
    if (!message_.empty()) {
        return;
    }
    const char* text = DefaultText(category_);
    if (*text == '\0') {
        return;
    }
    message_ = text;
    // "Object is invalid." is a whole sentence; every other default text ends in the code.
    if (category_ != MOCategory::kObjectInvalid) {
        // A kFramework error with code 7 reads "Framework error: 7".
        message_ += std::to_string(code_);
    }
}
