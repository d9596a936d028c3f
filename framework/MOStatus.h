#pragma once

#include <cstdint>
#include <memory>

#include "framework/MOErrorInfo.h"

class CMOWireReader;
class CMOWireWriter;

// The outcome of a managed-object operation, passed by reference as the operation's last
// argument. It holds at most one error (none means success) and the key word, which carries the
// next password key back to a client when a request fails.
//
// Convention for every operation that takes a status: one that already holds an error makes the
// operation return at once and do nothing; a failing operation attaches a new error and leaves
// its results undefined. Errors are never thrown.
//
// A status belongs to the thread whose stack it lives on.
class CMOStatus {
  public:
    // No error, key 0.
    CMOStatus() = default;
    // Holds a new CMOErrorInfo of this category with code 0 and its default text.
    explicit CMOStatus(uint32_t category);
    virtual ~CMOStatus() = default;

    CMOStatus(const CMOStatus&) = delete;
    CMOStatus& operator=(const CMOStatus&) = delete;
    CMOStatus(CMOStatus&&) = default;
    CMOStatus& operator=(CMOStatus&&) = default;

    // Deletes the held error and holds the given one; nullptr clears.
    virtual void SetError(std::unique_ptr<CMOErrorInfo> error);
    // The held error or nullptr; the status keeps ownership.
    virtual CMOErrorInfo* GetError() const;
    // Sets the held error's category (which fills an empty text); nothing without an error.
    virtual void SetCategory(uint32_t category);
    // The held error's category, MOCategory::kNoError without one.
    virtual uint32_t GetCategory() const;
    virtual bool IsError() const;
    // Deletes the held error. The key word is left alone.
    virtual void Clear();
    virtual bool IsOk() const;

    // The server side's reader of a status record: any error becomes a plain CMOErrorInfo. A flag
    // of 0x00 leaves the status without error; a record that breaks the encoding, or a reader
    // that has failed before, gives the category-5 malformed-message error.
    virtual void ReadFrom(CMOWireReader& reader);
    // Writes the status record: the flag as one character (0x00 no error, 0x01 error), and with an
    // error its category (u32), the key word (u32) and the error's own record.
    virtual void WriteTo(CMOWireWriter& writer) const;

    // The key word, read and written directly by the password exchange.
    uint32_t GetKey() const { return key_; }
    void SetKey(uint32_t key) { key_ = key; }

  private:
    std::unique_ptr<CMOErrorInfo> error_;
    uint32_t key_ = 0;
};

// The client's reader of the status record that starts every reply. With the flag 0x00 the
// status is left as it was and the answer is false. Otherwise the key word is stored and the error
// is rebuilt by its category (4 CMOObjectError, 5 CMOSocketError, any other a plain
// CMOErrorInfo), replaces any held error, and the answer is true: the reply holds no further
// fields. A plain record of category 4 or 5 that ends the body stays a plain CMOErrorInfo. A record
// that breaks the encoding (an error record of another category than the status's included), or a
// reader that has failed before, gives the category-5 malformed-message error and true, never
// "no error".
bool ReadReplyStatus(CMOWireReader& reader, CMOStatus& status);
