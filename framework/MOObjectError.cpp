/*
 * Extends the base error record with two numbers and two texts. The base part goes first in both
 * directions, and detailB_ travels before detailA_, the reverse of their declaration, so neither
 * method can be reordered alone.
 */
#include "framework/MOObjectError.h"

#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"

CMOObjectError::CMOObjectError(uint32_t category, std::string text)
    : CMOErrorInfo(category, 0, std::move(text)) {}

bool CMOObjectError::HasDetails() const {
    return true;
}

void CMOObjectError::ReadFrom(CMOWireReader& reader) {
    CMOErrorInfo::ReadFrom(reader);
    shortDetail_ = reader.ReadU16();
    longDetail_ = reader.ReadU32();
    detailB_ = reader.ReadString();
    detailA_ = reader.ReadString();
}

void CMOObjectError::WriteTo(CMOWireWriter& writer) const {
    CMOErrorInfo::WriteTo(writer);
    writer.WriteU16(shortDetail_);
    writer.WriteU32(longDetail_);
    writer.WriteString(detailB_);
    writer.WriteString(detailA_);
}
