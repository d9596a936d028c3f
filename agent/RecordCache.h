// CRecordCache: the bytes of the wire record an object wrote last, kept with the record value they
// were written from, so that a full controller read writes the bytes of every child that has not
// changed instead of formatting its record again.
//
// The cache is keyed on the whole record value: a record equal to the kept one is written as the
// kept bytes, any other is encoded and kept in its place. No path that changes what a record
// carries (a refresh, a command, a link to a new drive group) can leave stale bytes behind, since
// none has to remember to drop them.
//
// Not thread safe: the owner's lock guards it (for the agent's children, the controller's lock,
// under which their records are written and their values changed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "framework/MOWireWriter.h"

template <class Record>
class CRecordCache {
  public:
    // Writes `record` (whose Write starts with a reference, a counted string, and so with a
    // number) to `writer`.
    void Write(CMOWireWriter& writer, Record record) {
        if (kept_ && record == record_) {
            writer.WriteEncoded(bytes_, endColumn_);
            return;
        }
        const std::size_t start = writer.Size();
        record.Write(writer);
        bytes_.assign(writer.View().substr(start));
        endColumn_ = writer.Column();
        record_ = std::move(record);
        kept_ = true;
    }

  private:
    bool kept_ = false;
    Record record_;
    std::string bytes_;
    uint32_t endColumn_ = 0;
};
