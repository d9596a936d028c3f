#include "framework/MOStatus.h"

#include "framework/MOObjectError.h"
#include "framework/MOSocketError.h"
#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"

CMOStatus::CMOStatus(uint32_t category) : error_(std::make_unique<CMOErrorInfo>(category)) {}

void CMOStatus::SetError(std::unique_ptr<CMOErrorInfo> error) {
    error_ = std::move(error);
}

CMOErrorInfo* CMOStatus::GetError() const {
    return error_.get();
}

void CMOStatus::SetCategory(uint32_t category) {
    if (error_) {
        error_->SetCategory(category);
    }
}

uint32_t CMOStatus::GetCategory() const {
    return error_ ? error_->GetCategory() : MOCategory::kNoError;
}

bool CMOStatus::IsError() const {
    return error_ != nullptr;
}

void CMOStatus::Clear() {
    error_.reset();
}

bool CMOStatus::IsOk() const {
    return error_ == nullptr;
}

void CMOStatus::WriteTo(CMOWireWriter& writer) const {
    if (!error_) {
        writer.WriteChar('\x00');
        return;
    }
    writer.WriteChar('\x01');
    writer.WriteU32(error_->GetCategory());
    writer.WriteU32(key_);
    error_->WriteTo(writer);
}

void CMOStatus::ReadFrom(CMOWireReader& reader) {
    const char flag = reader.ReadChar();
    if (reader.Failed()) {
        SetError(MakeMalformedMessageError());
        return;
    }
    if (flag == '\x00') {
        Clear();
        return;
    }
    reader.ReadU32();  // the category; the record repeats it
    const uint32_t key = reader.ReadU32();
    auto error = std::make_unique<CMOErrorInfo>();
    error->ReadFrom(reader);
    if (reader.Failed()) {
        SetError(MakeMalformedMessageError());
        return;
    }
    key_ = key;
    SetError(std::move(error));
}

bool ReadReplyStatus(CMOWireReader& reader, CMOStatus& status) {
    const char flag = reader.ReadChar();
    if (reader.Failed()) {
        status.SetError(MakeMalformedMessageError());
        return true;
    }
    if (flag == '\x00') {
        return false;
    }
    const uint32_t category = reader.ReadU32();
    const uint32_t key = reader.ReadU32();
    std::unique_ptr<CMOErrorInfo> error;
    switch (category) {
        case MOCategory::kManagedObject:
            error = std::make_unique<CMOObjectError>();
            break;
        case MOCategory::kCommunication:
            error = std::make_unique<CMOSocketError>();
            break;
        default:
            error = std::make_unique<CMOErrorInfo>();
            break;
    }
    // A peer may send a plain error of category 4 or 5: its record then ends the body right
    // after the plain fields, and that is what it is taken for.
    CMOWireReader plainReader = reader;
    error->ReadFrom(reader);
    if (reader.Failed() && error->HasDetails()) {
        auto plain = std::make_unique<CMOErrorInfo>();
        plain->ReadFrom(plainReader);
        if (plainReader.IsGood() && plainReader.BytesToRead() == 0) {
            reader = plainReader;
            error = std::move(plain);
        }
    }
    // The error's own record repeats the category; one that names another would be rebuilt as
    // the wrong class and could not be passed on as it came.
    if (reader.Failed() || error->GetCategory() != category) {
        status.SetError(MakeMalformedMessageError());
        return true;
    }
    status.SetKey(key);
    status.SetError(std::move(error));
    return true;
}
