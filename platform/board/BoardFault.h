// Faults the board can be told to show, for tests and demonstrations. A fault is written
//
//   <kind>[=<value>][,count=<n>|,count=always][,tid=<tid>][,device=<c:t:l>][,function=<code>]
//          [,opcode=<op>]
//
// with these kinds:
//   fail-call          the driver refuses I2O message calls (the probe still answers)
//   no-driver          the driver refuses every call, the probe included
//   return-code=<n>    the driver completes the call with a non-zero return code
//   hba-status=<n>     SCSI commands end with that adapter status
//   failure=<n>        the board answers with a failure reply of that code (0x83, 0x8D, ...)
//   busy               the device answers SCSI commands with status busy
//   unit-attention     SCSI commands end with a check condition of unit attention
//   missing            the device is pulled (a lasting change of the board, not a count)
//
// A fault applies to the next `count` requests it matches (1 unless given); tid, device and
// function narrow what it matches, opcode to SCSI commands of that operation code. `device` names a
// device by address and stands for its TID.
#pragma once

#include <cstdint>
#include <string>

struct BoardFault {
    enum class Kind {
        FailCall,
        NoDriver,
        ReturnCode,
        HbaStatus,
        Failure,
        Busy,
        UnitAttention,
        Missing
    };

    Kind kind = Kind::FailCall;
    uint32_t value = 0;
    uint32_t count = 1;
    bool always = false;
    bool hasTid = false;
    uint16_t tid = 0;
    bool hasDevice = false;
    uint8_t channel = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
    bool hasFunction = false;
    uint8_t function = 0;
    bool hasOpcode = false;
    uint8_t opcode = 0;
};

// Reads a fault; on an error answers false with a message and leaves `fault` unchanged.
bool ParseBoardFault(const std::string& text, BoardFault& fault, std::string& error);

// Writes a fault back in the form ParseBoardFault reads.
std::string FormatBoardFault(const BoardFault& fault);
