#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/MOErrorInfo.h"

// A communication error (category 5). The code is the WinSock number of the failure, or 0 when
// there is none; the message is built from the code's text and the extra detail:
//   code 0:            the extra text alone;
//   listed code:       "<table text>" and, with an extra text, " (<extra>) ";
//   unlisted code:     only " (<extra>) " when there is an extra text.
// The record adds one string, the extra text, after the plain record.
//
// The system's codes and texts are those of WinSock on every platform, so that both sides of a
// connection show the same thing; WinSockCodeFromErrno maps the local errors onto them.
class CMOSocketError : public CMOErrorInfo {
  public:
    // Empty, to be filled by ReadFrom.
    CMOSocketError() = default;
    CMOSocketError(uint32_t category, uint32_t code);
    CMOSocketError(uint32_t category, uint32_t code, std::string extra);

    bool HasDetails() const override;
    // The received message is kept; BuildText does not run again.
    void ReadFrom(CMOWireReader& reader) override;
    void WriteTo(CMOWireWriter& writer) const override;

    // Appends the code's text and the extra text to the current message (see above).
    void BuildText();

  private:
    std::string extra_;
};

// The text of a WinSock error code ("WSAECONNREFUSED : Connection refused. "), or nullptr when
// the code has none.
const char* WinSockErrorText(uint32_t code);

// The WinSock code of a POSIX errno value of a socket call, or 0 when none corresponds.
uint32_t WinSockCodeFromErrno(int err);

// The WinSock code of a getaddrinfo/getnameinfo result (EAI_*). For EAI_SYSTEM the code comes
// from savedErrno, the errno right after the call. 0 when none corresponds.
uint32_t WinSockCodeFromResolver(int eai, int savedErrno);

// The WinSock code of a gethostbyname/gethostbyaddr failure (h_errno), or 0.
uint32_t WinSockCodeFromHostErrno(int hostErr);

// The category-5 error of a failed socket call. When the errno has no WinSock code, the code is 0
// and the system's own description stands in the extra text (after `extra` and ": " if given).
std::unique_ptr<CMOSocketError> MakeErrnoSocketError(int err, std::string extra = {});

// The error of a received message that breaks the wire encoding (category 5, code 0). Such a
// message is never taken for a success; the connection that brought it is closed.
std::unique_ptr<CMOSocketError> MakeMalformedMessageError();

// The same for a failed getaddrinfo/getnameinfo (EAI_*; savedErrno for EAI_SYSTEM).
std::unique_ptr<CMOSocketError> MakeResolverSocketError(int eai, int savedErrno,
                                                        std::string extra = {});
