// The body reader on its own: the input's first byte picks the order of field types, the rest is
// the body. Every field read whole must write and read back to the same value, and a failed
// reader must stay failed without consuming anything.
#include <cmath>
#include <string>
#include <vector>

#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Holds one value read from the body. Only the member that fits `type` is set; the others keep
// their defaults. `number` is 64 bits wide so that both the unsigned and the signed 32-bit fields
// fit without change.
struct Field {
    unsigned type;
    int64_t number = 0;
    double real = 0;
    std::string text;
};

// Reads one field of `type` (0 to 7) from `in`.
Field ReadField(CMOWireReader& in, unsigned type) {
    Field f;
    f.type = type;
    switch (type) {
        case 0:
            f.number = in.ReadU16();
            break;
        case 1:
            f.number = in.ReadI16();
            break;
        case 2:
            f.number = in.ReadU32();
            break;
        case 3:
            f.number = in.ReadI32();
            break;
        case 4:
            f.real = in.ReadFloat();
            break;
        case 5:
            f.real = in.ReadDouble();
            break;
        case 6:
            // Going through unsigned char gives 0 to 255 whether or not plain char is signed;
            // WriteField casts it back to the same byte.
            f.number = static_cast<unsigned char>(in.ReadChar());
            break;
        default:
            f.text = in.ReadString();
            break;
    }
    return f;
}

// Mirrors ReadField case by case. The narrowing casts lose nothing, because each value came from a
// read of that same width.
void WriteField(CMOWireWriter& out, const Field& f) {
    switch (f.type) {
        case 0:
            out.WriteU16(static_cast<uint16_t>(f.number));
            break;
        case 1:
            out.WriteI16(static_cast<int16_t>(f.number));
            break;
        case 2:
            out.WriteU32(static_cast<uint32_t>(f.number));
            break;
        case 3:
            out.WriteI32(static_cast<int32_t>(f.number));
            break;
        case 4:
            out.WriteFloat(static_cast<float>(f.real));
            break;
        case 5:
            out.WriteDouble(f.real);
            break;
        case 6:
            out.WriteChar(static_cast<char>(f.number));
            break;
        default:
            out.WriteString(f.text);
            break;
    }
}

bool SameValue(const Field& a, const Field& b) {
    if (a.type == 4 || a.type == 5) {
        // Reals travel as text; a float is checked in its own precision.
        if (std::isnan(a.real) || std::isnan(b.real)) {
            // NaN compares unequal even to itself, so two NaNs have to be accepted here
            // explicitly.
            return std::isnan(a.real) && std::isnan(b.real);
        }
        return a.type == 5 ? a.real == b.real
                           : static_cast<float>(a.real) == static_cast<float>(b.real);
    }
    // The member that `type` does not use is at its default on both sides, so comparing both
    // covers integers, characters and strings.
    return a.number == b.number && a.text == b.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t order = data[0];
    CMOWireReader in(FuzzText(data + 1, size - 1));
    std::vector<Field> fields;
    for (unsigned i = 0; in.IsGood() && in.BytesToRead() > 0; ++i) {
        const std::size_t before = in.Position();
        // The step `order | 1` is odd, so any eight fields in a row cover all eight types. With
        // order 2 the step is 3 and the types run 2, 5, 0, 3, 6, 1, 4, 7.
        const unsigned type = (order + i * (order | 1)) % 8;
        Field f = ReadField(in, type);
        // The field that failed is dropped, so `fields` holds only values read whole.
        if (!in.IsGood()) {
            FUZZ_CHECK(in.Position() <= size - 1);
            break;
        }
        FUZZ_CHECK(in.Position() > before);
        fields.push_back(std::move(f));
    }
    if (in.Failed()) {
        const std::size_t at = in.Position();
        in.ReadU32();
        in.ReadString();
        FUZZ_CHECK(in.Failed() && in.Position() == at);
    }

    // Values are compared, not bytes: the rewritten body may differ from the input.
    CMOWireWriter out;
    for (const Field& f : fields) {
        WriteField(out, f);
    }
    CMOWireReader again(out.Data());
    for (const Field& f : fields) {
        // The type comes from the stored field, so the reads follow the order of the writes.
        const Field g = ReadField(again, f.type);
        FUZZ_CHECK(again.IsGood());
        FUZZ_CHECK(SameValue(f, g));
    }
    FUZZ_CHECK(again.BytesToRead() == 0);
    return 0;
}
