#pragma once

#include <cstdint>

#include "framework/MOMessageKind.h"
#include "framework/MOObjectReference.h"

class CMOWireReader;
class CMOWireWriter;

// The fields that start every message body, in this order: u32 reserved, u32 kind, u16 first
// word, u16 second word, u32 direction, string endpoint reference, string subject reference.
// The reserved word and the two 16-bit words are carried along unread; a reply repeats what the
// request carried. The references travel as their full texts (class\manager\instance) and come
// back unchanged: the object that handles the message in the receiving process, and the object
// the message is about.
class CMOMessageHeader {
  public:
    void WriteTo(CMOWireWriter& writer) const;
    // Fills the fields from the reader; a malformed header leaves the reader failed.
    void ReadFrom(CMOWireReader& reader);

    uint32_t reserved = 0;
    uint32_t kind = 0;
    uint16_t firstWord = 0;
    uint16_t secondWord = 1;
    uint32_t direction = MODirection::kRequest;
    CMOObjectReference endpointReference;
    CMOObjectReference subjectReference;
};
