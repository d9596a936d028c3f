#pragma once

#include <cstdint>
#include <memory>

#include "framework/MOErrorInfo.h"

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

    // The key word, read and written directly by the password exchange.
    uint32_t GetKey() const { return key_; }
    void SetKey(uint32_t key) { key_ = key; }

  private:
    std::unique_ptr<CMOErrorInfo> error_;
    uint32_t key_ = 0;
};
