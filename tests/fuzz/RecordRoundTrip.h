// The check every record target makes: a record read whole writes back to bytes that read again
// to an equal record, with nothing left over; a reader's answer and its state agree.
#pragma once

#include <functional>
#include <string_view>

#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"
#include "model/ObjectRecords.h"
#include "tests/fuzz/FuzzSupport.h"

// `read(in, record)` reads one record and answers whether it read it whole; `same` compares two.
template <class Record, class Read, class Same = std::equal_to<>>
void CheckRoundTrip(std::string_view body, Read read, Same same = {}) {
    CMOWireReader in(body);
    Record record;
    const bool good = read(in, record);
    FUZZ_CHECK(good == in.IsGood());
    if (!good) {
        return;
    }
    CMOWireWriter out;
    record.Write(out);
    CMOWireReader again(out.Data());
    Record copy;
    FUZZ_CHECK(read(again, copy));
    FUZZ_CHECK(again.BytesToRead() == 0);
    FUZZ_CHECK(same(record, copy));
}

// An object record: its reference, then its body.
template <class Record>
void CheckObjectRecord(const uint8_t* data, size_t size) {
    CheckRoundTrip<Record>(FuzzText(data, size), [](CMOWireReader& in, Record& record) {
        record.reference = in.ReadString();
        RecordReader checked(in);
        return in.IsGood() && record.ReadBody(checked);
    });
}
