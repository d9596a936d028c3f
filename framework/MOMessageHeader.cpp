/*
 * Turns a message header into its wire form and back. The values travel without names or tags, so
 * both methods must handle the fields in the same order and widths, down to the two references.
 */
#include "framework/MOMessageHeader.h"

#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"

void CMOMessageHeader::WriteTo(CMOWireWriter& writer) const {
    writer.WriteU32(reserved);
    writer.WriteU32(kind);
    writer.WriteU16(firstWord);
    writer.WriteU16(secondWord);
    writer.WriteU32(direction);
    endpointReference.WriteTo(writer);
    subjectReference.WriteTo(writer);
}

void CMOMessageHeader::ReadFrom(CMOWireReader& reader) {
    reserved = reader.ReadU32();
    kind = reader.ReadU32();
    firstWord = reader.ReadU16();
    secondWord = reader.ReadU16();
    direction = reader.ReadU32();
    endpointReference.ReadFrom(reader);
    subjectReference.ReadFrom(reader);
}
