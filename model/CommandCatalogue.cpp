/*
 * Looks up command rows by id, derives the default privilege list from them, and moves a row's
 * single number to and from the wire. Field and result functions share two scalar helpers, so both
 * sides encode a number by the kind its row names. Kinds other than the two scalar ones write and
 * read nothing here.
 */
#include "model/CommandCatalogue.h"

#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"

namespace {

void WriteScalar(CMOWireWriter& out, bool isU32, bool isI32, uint32_t value) {
    if (isU32) {
        out.WriteU32(value);
    } else if (isI32) {
        out.WriteI32(static_cast<int32_t>(value));
    }
}

// Signed values travel through the unsigned type with their bits kept: 0xFFFFFFFF is written as -1
// and read back as 0xFFFFFFFF.
uint32_t ReadScalar(CMOWireReader& in, bool isU32, bool isI32) {
    if (isU32) {
        return in.ReadU32();
    }
    if (isI32) {
        return static_cast<uint32_t>(in.ReadI32());
    }
    return 0;
}

}  // namespace

const CommandRow* FindCommand(CommandFamily family, uint32_t id) {
    for (const CommandRow& row : family) {
        if (row.id == id) {
            // Points into the family's own table, so it is valid as long as that table.
            return &row;
        }
    }
    return nullptr;
}

MethodPrivilegeList DefaultPrivileges(CommandFamily family) {
    MethodPrivilegeList list;
    for (const CommandRow& row : family) {
        if (row.privilege != 0) {
            list.push_back({row.id, row.privilege, row.passwordRequired});
        }
    }
    return list;
}

void WriteCommandField(CMOWireWriter& out, const CommandRow& row, uint32_t value) {
    WriteScalar(out, row.field == FieldKind::kU32, row.field == FieldKind::kI32, value);
}

uint32_t ReadCommandField(CMOWireReader& in, const CommandRow& row) {
    return ReadScalar(in, row.field == FieldKind::kU32, row.field == FieldKind::kI32);
}

void WriteCommandResult(CMOWireWriter& out, const CommandRow& row, uint32_t value) {
    WriteScalar(out, row.result == ResultKind::kU32, row.result == ResultKind::kI32, value);
}

uint32_t ReadCommandResult(CMOWireReader& in, const CommandRow& row) {
    return ReadScalar(in, row.result == ResultKind::kU32, row.result == ResultKind::kI32);
}
