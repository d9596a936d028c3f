/*
 * Turns the agent's command line into AgentOptions, looks up default ports among the system's
 * services and reads the agent's two private files. ParseAgentOptions walks the arguments once,
 * storing values as it goes, and checks options against each other only after the last one. It
 * keeps file names without opening the files; ReadCommunityFile and ReadPasswordFile do that when
 * called with a path. The parser and the file readers report failure as false plus a message in
 * error, while the service lookup answers its fallback instead. Numbers on the command line all go
 * through ParseDecimal.
 */
#include "agent/AgentOptions.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "agent/InputFile.h"
#include "framework/MOFrameReader.h"
#include "framework/MOPasswordDigest.h"

// The defaults and ranges in this text are written out by hand. Nothing ties them to
// kLimitOptions, to the checks in ParseAgentOptions or to DefaultAgentPort, so a change there has
// to be repeated here.
const char* const kAgentUsage =
    "usage: tarvo-agent [--port N] [--port-file FILE] [--client-list FILE | --no-client-list]\n"
    "                   [--password-file FILE] [--log-mode 0-3] [--binary-logging 0|1]\n"
    "                   [--board-dir DIR] [--board-timeout SECONDS] [--config-marker TEXT]\n"
    "                   [--snmp-port N] [--snmp-community-file FILE] [--event-port N]\n"
    "                   [--discovery-port N] [--max-connections N]\n"
    "                   [--max-connections-per-peer N] [--hello-frame-limit BYTES]\n"
    "                   [--stall-timeout SECONDS] [--max-client-id BYTES]\n"
    "                   [--max-unlisted-connections N]\n"
    "                   [--frame-timeout SECONDS] [--unfinished-frames-limit BYTES]\n"
    "                   [--unfinished-frames-per-peer BYTES] [--max-receivers N]\n"
    "                   [--max-receivers-per-peer N] [--password-delay-cap SECONDS]\n"
    "                   [--max-discovery-per-peer N] [--discovery-idle-timeout SECONDS]\n"
    "       tarvo-agent --set-password --password-file FILE\n"
    "\n"
    "Serves the applets of this host's RAID controllers until SIGTERM or SIGINT.\n"
    "  --port N             TCP port; 0 lets the system choose. Default: the service\n"
    "                       \"tarvoconnectport\", else 4991\n"
    "  --port-file FILE     write the port listened on to FILE once connections are accepted\n"
    "  --client-list FILE   the client list (NAME|NOTIFY|ACCESS lines). Default: the\n"
    "                       tarvo-agent.clients file beside the program\n"
    "  --no-client-list     give every client full access\n"
    "  --password-file FILE the agent password's stage-1 form; FILE must be readable by its\n"
    "                       owner only\n"
    "  --set-password       ask for a new agent password twice (not echoed), write its\n"
    "                       stage-1 form to the --password-file FILE (owner-only) and end\n"
    "  --log-mode N         0 none, 1 standard output, 2 standard error (default), 3 both\n"
    "  --binary-logging N   1 also hands controller event-log entries to the binary log\n"
    "  --board-dir DIR      the board daemon's runtime directory\n"
    "  --board-timeout SECONDS\n"
    "                       how long to wait for the board to take a connection or answer a\n"
    "                       request, 1 to 3600. Default: 30\n"
    "  --config-marker TEXT the client identity of the configuration utility\n"
    "  --snmp-port N        the management stations' SNMP trap port. Default: 162\n"
    "  --snmp-community-file FILE\n"
    "                       the SNMP community on FILE's first line (owner-only). Default:\n"
    "                       harbor\n"
    "  --event-port N       the stations' TCP event port. Default: the service \"mxevt\"\n"
    "  --discovery-port N   the discovery responder's port; 0 lets the system choose. Default:\n"
    "                       the service \"tarvodiscoveryport\"\n"
    "  --max-connections N  connections served at once; past it a new one is closed at once.\n"
    "                       Default: 512. N x (--max-client-id + 1025) x 5 must stay within\n"
    "                       16777216, so that the list of clients fits into a reply\n"
    "  --max-connections-per-peer N\n"
    "                       the same from one peer address. Default: 256\n"
    "  --hello-frame-limit BYTES\n"
    "                       the longest frame taken before a connection's hello. Default:\n"
    "                       65536\n"
    "  --stall-timeout SECONDS\n"
    "                       a connection silent that long before its hello, or in the middle\n"
    "                       of a frame, is closed (a signed-on client may idle). Default: 30\n"
    "  --max-client-id BYTES\n"
    "                       the longest client identity a hello may carry; below the hello\n"
    "                       frame limit. Default: 4096\n"
    "  --max-unlisted-connections N\n"
    "                       connections at once from peers the client list does not admit.\n"
    "                       These, and connections without a session, may not idle longer\n"
    "                       than the stall time-out. Default: 32\n"
    "  --frame-timeout SECONDS\n"
    "                       a request that has not arrived whole that long after its first\n"
    "                       byte closes its connection. Default: 120\n"
    "  --unfinished-frames-limit BYTES\n"
    "                       the memory requests still arriving may hold; past it the\n"
    "                       connection whose request would grow is closed. Default: 134217728\n"
    "  --unfinished-frames-per-peer BYTES\n"
    "                       the same for one peer address. Default: 33554432\n"
    "  --max-receivers N    update receivers registered at once. Default: 256\n"
    "  --max-receivers-per-peer N\n"
    "                       the same from one peer address. Default: 32\n"
    "  --password-delay-cap SECONDS\n"
    "                       the longest delay of the answer to a wrong password after earlier\n"
    "                       wrong ones from the same peer. Default: 8\n"
    "  --max-discovery-per-peer N\n"
    "                       discovery connections at once from one node. Default: 4\n"
    "  --discovery-idle-timeout SECONDS\n"
    "                       an admitted discovery node quiet that long is closed. Default: 60\n";

namespace {

// One numeric option that sets a field of AgentConnectionLimits. A new limit needs only a row in
// the table below, because ParseAgentOptions searches the table by name and has no branch of its
// own for each limit.
struct LimitOption {
    const char* name;
    // Both bounds are inclusive. The upper one goes to ParseDecimal and the lower one is compared
    // afterwards.
    std::uint32_t min;
    std::uint32_t max;
    // Used only to end the refusal message, as in "--max-receivers needs 1 to 100000 receivers".
    const char* unit;
    // Stores the checked value. A function is used instead of a member pointer because the fields
    // differ in type: some take the number as it is, others a std::chrono::seconds. The lambdas
    // capture nothing, so they convert to this plain pointer and the table can be constexpr.
    void (*apply)(AgentConnectionLimits& limits, std::uint32_t value);
};

// The limit options and their ranges; a value outside is refused, naming the range.
constexpr LimitOption kLimitOptions[] = {
    {"--max-connections", 1, 100000, "connections",
     [](AgentConnectionLimits& limits, std::uint32_t value) { limits.maxConnections = value; }},
    {"--max-connections-per-peer", 1, 100000, "connections",
     [](AgentConnectionLimits& limits, std::uint32_t value) {
         limits.maxConnectionsPerPeer = value;
     }},
    {"--hello-frame-limit", 1024, kMOMaxFrameLength, "bytes",
     [](AgentConnectionLimits& limits, std::uint32_t value) { limits.helloFrameLimit = value; }},
    {"--stall-timeout", 1, 86400, "seconds",
     [](AgentConnectionLimits& limits, std::uint32_t value) {
         limits.stallTimeout = std::chrono::seconds(value);
     }},
    {"--max-client-id", 1, kMOMaxFrameLength, "bytes",
     [](AgentConnectionLimits& limits, std::uint32_t value) { limits.clientIdLimit = value; }},
    {"--max-unlisted-connections", 1, 100000, "connections",
     [](AgentConnectionLimits& limits, std::uint32_t value) { limits.maxUnlisted = value; }},
    {"--frame-timeout", 1, 86400, "seconds",
     [](AgentConnectionLimits& limits, std::uint32_t value) {
         limits.frameTimeout = std::chrono::seconds(value);
     }},
    {"--unfinished-frames-limit", kMOFrameReadStep, 0xffffffffu, "bytes",
     [](AgentConnectionLimits& limits, std::uint32_t value) { limits.unfinishedFrames = value; }},
    {"--unfinished-frames-per-peer", kMOFrameReadStep, 0xffffffffu, "bytes",
     [](AgentConnectionLimits& limits, std::uint32_t value) {
         limits.unfinishedFramesPerPeer = value;
     }},
    {"--max-receivers", 1, 100000, "receivers",
     [](AgentConnectionLimits& limits, std::uint32_t value) { limits.maxReceivers = value; }},
    {"--max-receivers-per-peer", 1, 100000, "receivers",
     [](AgentConnectionLimits& limits, std::uint32_t value) {
         limits.maxReceiversPerPeer = value;
     }},
    {"--max-discovery-per-peer", 1, 1000, "connections",
     [](AgentConnectionLimits& limits, std::uint32_t value) {
         limits.maxDiscoveryPerPeer = value;
     }},
    {"--discovery-idle-timeout", 1, 86400, "seconds",
     [](AgentConnectionLimits& limits, std::uint32_t value) {
         limits.discoveryIdleTimeout = std::chrono::seconds(value);
     }},
    {"--password-delay-cap", 1, 3600, "seconds",
     [](AgentConnectionLimits& limits, std::uint32_t value) {
         limits.passwordDelayCap = std::chrono::seconds(value);
     }},
};

}  // namespace

// Answers true when the whole command line is acceptable. On false, error holds the message and
// options holds whatever was stored before the failure, so it must not be used. When an option is
// repeated, the last value wins.
bool ParseAgentOptions(const std::vector<std::string>& arguments, AgentOptions& options,
                       std::string& error) {
    // Starts from the defaults, so nothing from an earlier call with the same object survives.
    options = AgentOptions{};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // Takes the argument after the current option and moves i onto it, so the loop's own
        // increment then steps past it. The next argument is taken even when it looks like an
        // option: "--port-file --help" names a file called "--help". An empty value is refused, so
        // an empty string in options later means that the option was not given.
        auto value = [&](std::string& out) {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                error = option + " needs a value";
                return false;
            }
            out = arguments[++i];
            return true;
        };
        std::string text;
        std::uint32_t number = 0;
        if (option == "--help" || option == "-h") {
            // Parsing goes on after the help option, so a bad argument later in the line still
            // makes the call answer false.
            options.help = true;
        } else if (option == "--port") {
            if (!value(text)) {
                return false;
            }
            // The limit of 65535 also makes the narrowing to 16 bits below lossless. Zero passes.
            if (!ParseDecimal(text, 65535, number)) {
                error = "--port needs a port number of 0 to 65535";
                return false;
            }
            options.port = static_cast<std::uint16_t>(number);
        } else if (option == "--snmp-port" || option == "--event-port" ||
                   option == "--discovery-port") {
            if (!value(text)) {
                return false;
            }
            // Three options share this branch. The conditional expression below yields the chosen
            // field itself, not a copy, and so can be assigned to; a fourth port option would need
            // both a test above and an arm there.
            if (!ParseDecimal(text, 65535, number)) {
                error = option + " needs a port number of 0 to 65535";
                return false;
            }
            (option == "--snmp-port"    ? options.snmpPort
             : option == "--event-port" ? options.eventPort
                                        : options.discoveryPort) =
                static_cast<std::uint16_t>(number);
        } else if (option == "--snmp-community-file") {
            // The value goes straight into the field, since a file name gets no further check
            // here. The lambda writes nothing when it fails.
            if (!value(options.snmpCommunityFile)) {
                return false;
            }
        } else if (option == "--port-file") {
            if (!value(options.portFile)) {
                return false;
            }
        } else if (option == "--client-list") {
            if (!value(options.clientListFile)) {
                return false;
            }
        } else if (option == "--no-client-list") {
            options.noClientList = true;
        } else if (option == "--set-password") {
            options.setPassword = true;
        } else if (option == "--password-file") {
            if (!value(options.passwordFile)) {
                return false;
            }
        } else if (option == "--log-mode") {
            if (!value(text)) {
                return false;
            }
            // ParseDecimal writes directly into the option and leaves it alone when it refuses the
            // text, so no intermediate number is needed.
            if (!ParseDecimal(text, 3, options.logMode)) {
                error = "--log-mode needs 0, 1, 2 or 3";
                return false;
            }
        } else if (option == "--binary-logging") {
            if (!value(text)) {
                return false;
            }
            if (!ParseDecimal(text, 1, options.binaryLogging)) {
                error = "--binary-logging needs 0 or 1";
                return false;
            }
        } else if (option == "--board-dir") {
            if (!value(options.boardDirectory)) {
                return false;
            }
        } else if (option == "--board-timeout") {
            if (!value(text)) {
                return false;
            }
            // ParseDecimal knows only an upper bound, so zero has to be refused separately.
            if (!ParseDecimal(text, 3600, number) || number == 0) {
                error = "--board-timeout needs a number of seconds of 1 to 3600";
                return false;
            }
            options.boardTimeoutSeconds = number;
        } else if (option == "--config-marker") {
            if (!value(text)) {
                return false;
            }
            options.configurationMarker = text;
        } else if (const auto* limit =
                       std::find_if(std::begin(kLimitOptions), std::end(kLimitOptions),
                                    [&](const LimitOption& known) { return option == known.name; });
                   limit != std::end(kLimitOptions)) {
            if (!value(text)) {
                return false;
            }
            // The order matters: number is compared with the minimum only once ParseDecimal has
            // set it. For "--hello-frame-limit 1000" the parse succeeds, but 1000 is below 1024,
            // and the message names the range 1024 to the maximum in bytes.
            if (!ParseDecimal(text, limit->max, number) || number < limit->min) {
                error = option + " needs " + std::to_string(limit->min) + " to " +
                        std::to_string(limit->max) + " " + limit->unit;
                return false;
            }
            limit->apply(options.limits, number);
        } else {
            error = "unknown option " + option;
            return false;
        }
    }
    // The checks from here on involve two options each. They wait until the loop has ended because
    // the options may come in any order.
    if (options.setPassword && options.passwordFile.empty()) {
        error = "--set-password needs --password-file FILE, the file to write";
        return false;
    }
    if (options.noClientList && !options.clientListFile.empty()) {
        error = "--client-list and --no-client-list exclude each other";
        return false;
    }
    // Every connection may be listed with its client id and peer host name (up to 1025 bytes,
    // each byte taking up to 4 on the wire and a fold now and then): the list must fit into one
    // reply however the peers choose their ids.
    const std::uint64_t listEntry = 5 * (std::uint64_t{options.limits.clientIdLimit} + 1025);
    // The product is computed in 64 bits because listEntry is 64 bits wide; in 32 bits a large
    // setting could wrap round and pass. With 512 connections and ids of 4096 bytes it is 512 x 5
    // x 5121 = 13109760, which fits into 16777216. Raising the ids to 8192 bytes gives 23595520
    // and is refused, unless the connections drop to 364 or fewer.
    if (options.limits.maxConnections * listEntry > kMOMaxFrameLength) {
        error = "with " + std::to_string(options.limits.maxConnections) +
                " connections the list of clients could grow past a reply: lower "
                "--max-connections or --max-client-id (connections x (client id + 1025) x 5 "
                "must stay within " +
                std::to_string(kMOMaxFrameLength) + " bytes)";
        return false;
    }
    // A client id at the limit must still fit into a hello.
    if (options.limits.clientIdLimit >= options.limits.helloFrameLimit) {
        // Equal limits are refused too, because the frame has to hold more than the id. Lowering
        // only the hello frame limit can therefore fail here: 4096 with an id limit of 4096 is not
        // accepted.
        error = "the client id limit of " + std::to_string(options.limits.clientIdLimit) +
                " bytes must be below the hello frame limit of " +
                std::to_string(options.limits.helloFrameLimit) + " bytes";
        return false;
    }
    return true;
}

// Answers the port in host byte order. A missing service and a failed lookup look the same to the
// caller, since both give the fallback.
std::uint16_t LookUpServicePort(const char* name, std::uint16_t fallback) {
    // The protocol is part of the lookup key, so a services entry that spells it in capitals would
    // be missed by the first round.
    for (const char* protocol : {"tcp", "TCP"}) {
        servent entry{};
        servent* found = nullptr;
        char buffer[1024];
        // Both tests are needed: the function can return 0 for a name it did not find and then
        // leaves found null. An entry too large for the buffer gives an error code and counts as
        // not found.
        if (::getservbyname_r(name, protocol, &entry, buffer, sizeof buffer, &found) == 0 &&
            found != nullptr) {
            // The port is stored in network byte order. On a little-endian machine port 4991
            // (0x137F) reads as 0x7F13 until ntohs swaps the bytes.
            return ntohs(static_cast<std::uint16_t>(found->s_port));
        }
    }
    return fallback;
}

std::uint16_t DefaultAgentPort() {
    return LookUpServicePort("tarvoconnectport", 4991);
}

namespace {

// Opens `path`, one of the agent's private files (`what`): a regular file of this user that
// nobody else may read or write, named without a final symbolic link.
bool OpenPrivateFile(const std::string& path, const char* what, CInputFile& file,
                     std::string& error) {
    std::string reason;
    if (!file.Open(path, CInputFile::Links::kRefuse, reason)) {
        error = std::string("cannot open the ") + what + " " + path + ": " + reason;
        return false;
    }
    // The mask 077 covers every permission bit of group and others. Modes 0600 and 0400 pass,
    // while 0640 leaves 040 and is refused. The owner is compared with the effective user, so a
    // file of another user is refused even if its mode is 0600.
    if (file.Info().st_uid != ::geteuid() || (file.Info().st_mode & 077) != 0) {
        error = std::string("the ") + what + " " + path +
                " must belong to this user and be readable by nobody else (chmod 600)";
        return false;
    }
    return true;
}

}  // namespace

// Sets community only on success; on false it keeps its old value and error explains why.
bool ReadCommunityFile(const std::string& path, std::string& community, std::string& error) {
    CInputFile file;
    std::string text;
    std::string reason;
    if (!OpenPrivateFile(path, "community file", file, error)) {
        return false;
    }
    if (!file.Read(255, text, reason)) {
        error = "cannot read the community file " + path + ": " + reason;
        return false;
    }
    // Cuts at the first carriage return or line feed, so "harbor\r\n" gives "harbor". Without a
    // line end find_first_of answers npos and the whole text stays. Blanks are kept as part of the
    // community. A file that starts with a line end is refused below, whatever follows.
    text = text.substr(0, text.find_first_of("\r\n"));
    if (text.empty()) {
        error = "the community file " + path + " holds no community on its first line";
        return false;
    }
    community = std::move(text);
    return true;
}

// Sets stage1 only on success. The messages name the file but never quote its content, and each
// failure after the read has begun passes the text to WipeText before returning.
bool ReadPasswordFile(const std::string& path, std::string& stage1, std::string& error) {
    CInputFile file;
    std::string text;
    std::string reason;
    if (!OpenPrivateFile(path, "password file", file, error)) {
        return false;
    }
    // The stage-1 form, one line end of at most two characters, and one more to see that
    // nothing follows.
    if (!file.Read(kPasswordDigestLength + 3, text, reason)) {
        WipeText(text);
        error = "cannot read the password file " + path + ": " + reason;
        return false;
    }
    // Counts the leading lower-case hex digits; std::min turns npos, meaning that all characters
    // are digits, into the length. With 64 digits and a line feed, digits is 64 and end is "\n",
    // which passes. A 65th digit makes the count 65, and a capital letter stops it early, so both
    // are refused.
    const std::size_t digits = std::min(text.find_first_not_of("0123456789abcdef"), text.size());
    // This is a view into text, so text must not change until the check below is done.
    const std::string_view end = std::string_view(text).substr(digits);
    if (digits != kPasswordDigestLength || !(end.empty() || end == "\n" || end == "\r\n")) {
        WipeText(text);
        error = "the password file " + path +
                " does not hold a password's stage-1 form (64 lower-case hex characters and at "
                "most one line end)";
        return false;
    }
    // Drops the line end, leaving exactly the digits for the caller.
    text.resize(kPasswordDigestLength);
    stage1 = std::move(text);
    return true;
}

// Accepts plain decimal digits only: no sign, blank or hex prefix. The value is written only on
// success, so callers may pass a field that already holds its default.
bool ParseDecimal(const std::string& text, std::uint32_t max, std::uint32_t& value) {
    // Ten characters are enough for the largest 32-bit number, 4294967295, and keep std::stoull
    // far from overflow, so neither of its exceptions can occur. Leading zeros count towards the
    // ten: "0000000080" is 80, but one more zero is refused.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long long parsed = std::stoull(text);
    // The comparison is made before narrowing. Otherwise 4294967296 would become 0 and pass as a
    // valid number.
    if (parsed > max) {
        return false;
    }
    value = static_cast<std::uint32_t>(parsed);
    return true;
}
