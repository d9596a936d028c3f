// CRecordCache: the wire record an object wrote last, kept as a value with the bytes it was
// encoded to, so that a full controller read writes the bytes of every child that has not changed
// instead of making and formatting its record again.
//
// The owner brings the kept value up to date with a fill function that assigns each part of the
// record from the object and answers whether any part differed (RefreshPart and
// RefreshReferences do both for one part). The owner's MakeRecord is the same fill applied to an
// empty record, so the kept value is always the record the object would make now, and the bytes
// are encoded again exactly when that value changed. No path that changes what a record carries
// (a refresh, a command, a link to a new drive group) has to remember to drop the bytes, and an
// unchanged record is compared in place: no text is copied and nothing is allocated.
//
// Not thread safe: the owner's lock guards it (for the agent's children, the controller's lock,
// under which their records are written and their values changed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/MOWireWriter.h"

// Makes `kept` equal to `value`; answers whether it was different. Assigning into the kept part
// reuses the storage its texts and lists already have.
template <class Part, class Value>
bool RefreshPart(Part& kept, const Value& value) {
    if (kept == value) {
        return false;
    }
    kept = value;
    return true;
}

// The same for a list of reference texts and the objects it names, in order.
template <class Objects>
bool RefreshReferences(std::vector<std::string>& kept, const Objects& objects) {
    bool changed = kept.size() != objects.size();
    kept.resize(objects.size());
    std::size_t i = 0;
    for (const auto* object : objects) {
        changed |= RefreshPart(kept[i++], object->GetReferenceView());
    }
    return changed;
}

// `kWrite` writes the record; its first unit must be a number (a counted string starts with
// one), so that the kept bytes are the same wherever they are appended.
template <class Record, void (Record::*kWrite)(CMOWireWriter&) const = &Record::Write>
class CRecordCache {
  public:
    // Brings the kept record up to date with `fill` (bool(Record&), true when it changed a part)
    // and writes it to `writer`.
    template <class Fill>
    void Write(CMOWireWriter& writer, Fill&& fill) {
        const bool changed = fill(record_);
        if (kept_ && !changed) {
            writer.WriteEncoded(bytes_, endColumn_);
            return;
        }
        const std::size_t start = writer.Size();
        (record_.*kWrite)(writer);
        bytes_.assign(writer.View().substr(start));
        endColumn_ = writer.Column();
        kept_ = true;
    }

  private:
    bool kept_ = false;  // false until the first write, whatever the fill answered
    Record record_;
    std::string bytes_;
    uint32_t endColumn_ = 0;
};
