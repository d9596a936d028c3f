/*
 * Turns failures of socket and resolver calls into error objects that carry WinSock numbers and
 * texts. An errno, a getaddrinfo result or an h_errno value goes in, and a WinSock number comes
 * out, or 0 when there is no match. The Make functions wrap that number in a CMOSocketError; when
 * it is 0, the description travels in the extra text instead. The constructor then composes the
 * message from the base's text, the table's text and the extra text. ReadFrom and WriteTo carry
 * the extra text after the base's fields.
 */
#include "framework/MOSocketError.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>

#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"

namespace {

struct WinSockText {
    uint32_t code;
    const char* text;
};

// The texts are the system's own, trailing blanks included.
constexpr WinSockText kWinSockTexts[] = {
    {10004, "WSAEINTR : Interrupted function call. "},
    {10009, "WSAEBADF : "},
    {10013, "WSAEACCES : Permission denied. "},
    {10014, "WSAEFAULT : Bad address. "},
    {10022, "WSAEINVAL : Invalid argument. "},
    {10024, "WSAEMFILE : Too many open files. "},
    {10035, "WSAEWOULDBLOCK : Resource temporarily unavailable. "},
    {10036, "WSAEINPROGRESS : Operation now in progress. "},
    {10037, "WSAEALREADY : Operation already in progress. "},
    {10038, "WSAENOTSOCK : Socket operation on non-socket."},
    {10039, "WSAEDESTADDRREQ : Destination address required. "},
    {10040, "WSAEMSGSIZE : Message too long. "},
    {10041, "WSAEPROTOTYPE : Protocol wrong type for socket. "},
    {10042, "WSAENOPROTOOPT : Bad protocol option. "},
    {10043, "WSAEPROTONOSUPPORT : Protocol not supported. "},
    {10044, "WSAESOCKTNOSUPPORT : Socket type not supported. "},
    {10045, "WSAEOPNOTSUPP : Operation not supported. "},
    {10046, "WSAEPFNOSUPPORT : Protocol family not supported. "},
    {10047, "WSAEAFNOSUPPORT : "},
    {10048, "WSAEADDRINUSE : Address already in use. "},
    {10049, "WSAEADDRNOTAVAIL : Cannot assign requested address. "},
    {10050, "WSAENETDOWN : Network is down. "},
    {10051, "WSAENETUNREACH : Network is unreachable. "},
    {10052, "WSAENETRESET : Network dropped connection on reset. "},
    {10053, "WSAECONNABORTED : Software caused connection abort. "},
    {10054, "WSAECONNRESET : Connection reset by peer. "},
    {10055, "WSAENOBUFS : No buffer space available."},
    {10056, "WSAEISCONN : Socket is already connected. "},
    {10057, "WSAENOTCONN : Socket is not connected. "},
    {10058, "WSAESHUTDOWN : Cannot send after socket shutdown. "},
    {10059, "WSAETOOMANYREFS : "},
    {10060, "WSAETIMEDOUT : Connection timed out."},
    {10061, "WSAECONNREFUSED : Connection refused. "},
    {10062, "WSAELOOP : "},
    {10063, "WSAENAMETOOLONG : "},
    {10064, "WSAEHOSTDOWN : Host is down."},
    {10065, "WSAEHOSTUNREACH : No route to host. "},
    {10066, "WSAENOTEMPTY : "},
    {10067, "WSAEPROCLIM : Too many processes."},
    {10068, "WSAEUSERS : "},
    {10069, "WSAEDQUOT : "},
    {10070, "WSAESTALE : "},
    {10071, "WSAEREMOTE : "},
    {10091, "WSASYSNOTREADY : Network subsystem is unavailable. "},
    {10092, "WSAVERNOTSUPPORTED : WINSOCK.DLL version out of range."},
    {10093, "WSANOTINITIALISED : Successful WSAStartup not yet performed."},
    {10101, "WSAEDISCON : Graceful shutdown in progress."},
    {11001, "WSAHOST_NOT_FOUND : Host not found."},
    {11002, "WSATRY_AGAIN : Non-authoritative host not found."},
    {11003, "WSANO_RECOVERY : This is a non-recoverable error."},
    {11004, "WSANO_DATA : Valid name, no data record of requested type."},
};

struct ErrnoCode {
    int err;
    uint32_t code;
};

// WinSock numbers the BSD errors 10000 + the BSD errno; Linux numbers them differently, so the
// map goes by name.
constexpr ErrnoCode kErrnoCodes[] = {
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EPERM, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {ENFILE, 10024},
    {EAGAIN, 10035},
#if EWOULDBLOCK != EAGAIN
    {EWOULDBLOCK, 10035},
#endif
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
#if ENOTSUP != EOPNOTSUPP
    {ENOTSUP, 10045},
#endif
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    // A send to a peer that has gone away: WinSock reports the reset.
    {EPIPE, 10054},
    {ENOBUFS, 10055},
    {ENOMEM, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
    {EUSERS, 10068},
    {EDQUOT, 10069},
    {ESTALE, 10070},
    {EREMOTE, 10071},
};

}  // namespace

// Null when the number is not in the table; BuildText then leaves the text out. The pointer is to
// a string literal and stays valid for the life of the program.
const char* WinSockErrorText(uint32_t code) {
    for (const WinSockText& entry : kWinSockTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return nullptr;
}

// Answers 0 for an errno the table lacks, such as ENOENT. The Make functions take 0 as the sign to
// use the system's own description.
uint32_t WinSockCodeFromErrno(int err) {
    for (const ErrnoCode& entry : kErrnoCodes) {
        if (entry.err == err) {
            return entry.code;
        }
    }
    return 0;
}

// getaddrinfo numbers its failures in a scheme of its own, so its result must not go through the
// errno map, except for EAI_SYSTEM, where the cause is in errno. savedErrno must be the value from
// right after the failed call, before another call changes it.
uint32_t WinSockCodeFromResolver(int eai, int savedErrno) {
    switch (eai) {
        case EAI_NONAME:
            return 11001;
        case EAI_AGAIN:
            return 11002;
        case EAI_FAIL:
            return 11003;
#ifdef EAI_NODATA
        // Not every system defines this name or the next, so each case is compiled only where it
        // exists. Both mean that the name has no address of the kind asked for, and they share one
        // number.
        case EAI_NODATA:
            return 11004;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
            return 11004;
#endif
        case EAI_MEMORY:
            return 10055;
        case EAI_FAMILY:
            return 10047;
        case EAI_SOCKTYPE:
            return 10044;
        case EAI_BADFLAGS:
            return 10022;
        case EAI_OVERFLOW:
            return 10014;
        case EAI_SYSTEM:
            return WinSockCodeFromErrno(savedErrno);
        default:
            return 0;
    }
}

// h_errno has a numbering apart from both errno and the getaddrinfo results, so it needs its own
// switch; its four named cases give the same numbers, 11001 to 11004.
uint32_t WinSockCodeFromHostErrno(int hostErr) {
    switch (hostErr) {
        case HOST_NOT_FOUND:
            return 11001;
        case TRY_AGAIN:
            return 11002;
        case NO_RECOVERY:
            return 11003;
        case NO_DATA:
            return 11004;
        default:
            return 0;
    }
}

namespace {

// The error of a failure without WinSock code: the system's description, after the caller's
// detail when there is one.
std::unique_ptr<CMOSocketError> UncodedError(std::string extra, const char* description) {
    // The detail comes first: "db1" with the description "Failed" becomes "db1: Failed"; with no
    // detail the colon is left out.
    if (!extra.empty()) {
        extra += ": ";
    }
    extra += description;
    return std::make_unique<CMOSocketError>(MOCategory::kCommunication, 0, std::move(extra));
}

}  // namespace

// The extra text has two roles: beside a coded error it is a detail shown in parentheses, while
// for an uncoded one it leads the description, because no table text exists.
std::unique_ptr<CMOSocketError> MakeErrnoSocketError(int err, std::string extra) {
    const uint32_t code = WinSockCodeFromErrno(err);
    if (code == 0) {
        return UncodedError(std::move(extra), std::strerror(err));
    }
    return std::make_unique<CMOSocketError>(MOCategory::kCommunication, code, std::move(extra));
}

// No system call failed here, so the code is 0 and the sentence goes into the extra text, which
// BuildText then appends as it stands.
std::unique_ptr<CMOSocketError> MakeMalformedMessageError() {
    return std::make_unique<CMOSocketError>(MOCategory::kCommunication, 0,
                                            "Received message could not be decoded");
}

std::unique_ptr<CMOSocketError> MakeResolverSocketError(int eai, int savedErrno,
                                                        std::string extra) {
    const uint32_t code = WinSockCodeFromResolver(eai, savedErrno);
    if (code == 0) {
        // For EAI_SYSTEM, gai_strerror would only say that a system error occurred; the saved
        // errno names it.
        return UncodedError(std::move(extra),
                            eai == EAI_SYSTEM ? std::strerror(savedErrno) : gai_strerror(eai));
    }
    return std::make_unique<CMOSocketError>(MOCategory::kCommunication, code, std::move(extra));
}

CMOSocketError::CMOSocketError(uint32_t category, uint32_t code)
    : CMOSocketError(category, code, std::string()) {}

CMOSocketError::CMOSocketError(uint32_t category, uint32_t code, std::string extra)
    : CMOErrorInfo(category, code), extra_(std::move(extra)) {
    BuildText();
}

// True even with an empty extra text, since WriteTo writes that string either way and ReadFrom
// expects it.
bool CMOSocketError::HasDetails() const {
    return true;
}

void CMOSocketError::ReadFrom(CMOWireReader& reader) {
    CMOErrorInfo::ReadFrom(reader);
    // Must follow the base's fields, in the order WriteTo puts them; swapped, the reader would
    // take the string's bytes for other fields.
    extra_ = reader.ReadString();
}

void CMOSocketError::WriteTo(CMOWireWriter& writer) const {
    CMOErrorInfo::WriteTo(writer);
    writer.WriteString(extra_);
}

// Appends to the message the base already holds and stores the result back, so it is to run once
// per object; a second run would repeat the text. Code 10061 with the extra text "db1" adds
// "WSAECONNREFUSED : Connection refused. " and then " (db1) "; code 0 adds the extra text bare.
void CMOSocketError::BuildText() {
    std::string message = GetMessage();
    const uint32_t code = GetCode();
    if (code == 0) {
        message += extra_;
    } else {
        if (const char* text = WinSockErrorText(code)) {
            message += text;
        }
        if (!extra_.empty()) {
            message += " (" + extra_ + ") ";
        }
    }
    SetMessage(std::move(message));
}
