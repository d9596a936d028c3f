#pragma once

#include <cstdint>
#include <string>

#include "framework/MOErrorInfo.h"

// The usual error of the storage objects (category 4, code 0): the text says what went wrong, and
// two detail numbers and two detail texts may add to it. They travel after the plain record as
// u16 shortDetail, u32 longDetail, string detailB, string detailA.
class CMOObjectError : public CMOErrorInfo {
  public:
    // Empty, to be filled by ReadFrom.
    CMOObjectError() = default;
    // Code 0, the text as message, details 0 and empty.
    CMOObjectError(uint32_t category, std::string text);

    bool HasDetails() const override;
    void ReadFrom(CMOWireReader& reader) override;
    void WriteTo(CMOWireWriter& writer) const override;

    uint16_t GetShortDetail() const { return shortDetail_; }
    uint32_t GetLongDetail() const { return longDetail_; }
    std::string GetDetailB() const { return detailB_; }
    std::string GetDetailA() const { return detailA_; }

  private:
    uint16_t shortDetail_ = 0;
    uint32_t longDetail_ = 0;
    std::string detailA_;
    std::string detailB_;
};
