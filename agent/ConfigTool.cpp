/*
 * Turns the configuration utility's command line into a ConfigToolCommand, and the agent's answers
 * into text for the console. Parsing separates the options from the remaining words, looks the
 * first word up in a table of commands and checks the words after it against the argument count
 * given there. The formatting functions build strings and print nothing themselves. Their tables
 * all go through FormatTable, which measures every row before it writes the first one.
 */
#include "agent/ConfigTool.h"

#include <algorithm>
#include <sstream>

#include "agent/AgentOptions.h"

// The commands listed here and the table in ParseConfigToolArguments are separate lists, so a new
// command has to be added to both. The doubled backslashes print singly: the example reads
// \\.\scsi0: on the console.
const char* const kConfigToolUsage =
    "usage: tarvo-config [--host HOST] [--port N] [--identity TEXT] COMMAND [ARGUMENT]\n"
    "\n"
    "Asks the agent on this host (the configuration utility's own session).\n"
    "Commands:\n"
    "  summary NAME            the summary of the controller NAME (e.g. \\\\.\\scsi0:)\n"
    "  summaries               the summaries of every controller\n"
    "  clients                 the clients connected to the agent\n"
    "  reload                  reread the agent's client list\n"
    "  shutdown [--interactive] shut the agent down (with its console prompts)\n"
    "  get-binary-logging      the binary-logging setting\n"
    "  set-binary-logging N    change the binary-logging setting\n"
    "  silence-alarms          silence the alarm of every controller\n"
    "  broadcast TEXT          show TEXT to every connected applet\n"
    "  version                 the agent's version\n"
    "Options:\n"
    "  --host HOST             the agent's host: this host (default 127.0.0.1)\n"
    "  --port N                the agent's port (default: the service \"tarvoconnectport\",\n"
    "                          else 4991)\n"
    "  --identity TEXT         the utility's client identity, when the agent was given another\n"
    "  --help                  this text\n";

namespace {

std::string Number(std::uint32_t value) {
    return std::to_string(value);
}

}  // namespace

// Options may stand before, between or after the command's words: "summary X --port 5000" and
// "--port 5000 summary X" give the same result. On false, `error` says why and `command` may be
// partly filled.
bool ParseConfigToolArguments(const std::vector<std::string>& arguments, ConfigToolCommand& command,
                              std::string& error) {
    // Starting from a fresh command keeps values of an earlier parse from showing through.
    command = ConfigToolCommand{};
    std::vector<std::string> words;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // Takes the word after the option and moves `i` onto it, so that the loop does not read
        // the value again as a word. An empty value is refused like a missing one.
        auto value = [&](std::string& out) {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                error = word + " needs a value";
                return false;
            }
            out = arguments[++i];
            return true;
        };
        std::string text;
        if (word == "--help" || word == "-h") {
            // Help ends the parse at once, before any command is looked for, so the caller must
            // test `help` before it uses the operation.
            command.help = true;
            return true;
        } else if (word == "--host") {
            if (!value(command.host)) {
                return false;
            }
        } else if (word == "--port") {
            std::uint32_t port = 0;
            if (!value(text)) {
                return false;
            }
            // The limit of 65535 makes the narrowing to 16 bits below lossless; 0 is within that
            // limit and needs its own test.
            if (!ParseDecimal(text, 65535, port) || port == 0) {
                error = "--port needs a port number of 1 to 65535";
                return false;
            }
            command.port = static_cast<std::uint16_t>(port);
        } else if (word == "--identity") {
            if (!value(command.identity)) {
                return false;
            }
        } else {
            // An option not known here counts as a word as well. That is how "--interactive"
            // reaches the shutdown command below, and why a mistyped option in first place is
            // reported as an unknown command.
            words.push_back(word);
        }
    }
    if (words.empty()) {
        error = "no command given";
        return false;
    }
    const std::string& name = words[0];
    struct Known {
        const char* name;
        ConfigureQueryOperation operation;
        // How many words must follow the command, no more and no fewer.
        std::size_t arguments;
    };
    static const Known kKnown[] = {
        {"summary", kQueryControllerSummary, 1},
        {"summaries", kQueryAllControllerSummary, 0},
        {"clients", kGetCurrentClients, 0},
        {"reload", kReloadClientList, 0},
        {"shutdown", kShutdownAgent, 0},
        {"get-binary-logging", kGetBinaryLogging, 0},
        {"set-binary-logging", kSetBinaryLogging, 1},
        {"silence-alarms", kSilenceAllAlarms, 0},
        {"broadcast", kBroadcastClientMessage, 1},
        {"version", kGetAgentVersion, 0},
    };
    const Known* known = std::find_if(std::begin(kKnown), std::end(kKnown),
                                      [&](const Known& k) { return name == k.name; });
    if (known == std::end(kKnown)) {
        error = "unknown command " + name;
        return false;
    }
    command.operation = known->operation;
    std::vector<std::string> rest(words.begin() + 1, words.end());
    // Tested ahead of the count, since the table gives shutdown no argument and would refuse the
    // flag. A plain "shutdown" passes the count check and leaves `number` at its default.
    if (known->operation == kShutdownAgent && rest.size() == 1 && rest[0] == "--interactive") {
        command.number = 1;
        return true;
    }
    if (rest.size() != known->arguments) {
        error = name + (known->arguments == 0 ? " takes no argument" : " needs one argument");
        return false;
    }
    if (known->operation == kSetBinaryLogging) {
        // The limit is the largest signed 32-bit value, 2147483647.
        if (!ParseDecimal(rest[0], 0x7FFFFFFF, command.number)) {
            error = "set-binary-logging needs a number";
            return false;
        }
    } else if (!rest.empty()) {
        command.text = rest[0];
    }
    return true;
}

// Columns are as wide as their longest cell and stand two spaces apart. With the header Host,
// Client and a row alpha, x the widths are 5 and 6, so "Host" is followed by 5 - 4 + 2 = 3 spaces.
// The header decides the number of columns: cells beyond it are dropped and missing ones are left
// blank.
std::string FormatTable(const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths(header.size(), 0);
    auto measure = [&widths](const std::vector<std::string>& row) {
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    };
    measure(header);
    for (const auto& row : rows) {
        measure(row);
    }
    auto line = [&widths](const std::vector<std::string>& row) {
        std::string text;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const std::string cell = i < row.size() ? row[i] : std::string();
            text += cell;
            if (i + 1 < widths.size()) {
                // The subtraction cannot go below zero, because every row written here was
                // measured first and the rule's cells are exactly as wide as their columns.
                text += std::string(widths[i] - cell.size() + 2, ' ');
            }
        }
        // Blank last cells would leave the padding of earlier columns at the end of the line. For
        // a line of nothing but spaces the search gives npos, and npos + 1 is 0, so the whole line
        // is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        return text + "\n";
    };
    std::string text = line(header);
    std::vector<std::string> rule;
    for (std::size_t width : widths) {
        rule.emplace_back(width, '-');
    }
    text += line(rule);
    for (const auto& row : rows) {
        text += line(row);
    }
    return text;
}

// Gives one controller as a block of labelled fields followed by three tables. Sizes, rates, types
// and states are printed as the plain numbers received, without units or names. A table without
// rows still shows its title and header.
std::string FormatControllerSummary(const ControllerSummary& summary) {
    std::vector<std::vector<std::string>> fields = {
        {"Board model", summary.boardModel},
        {"Hardware revision", summary.boardHardwareRevision},
        {"BIOS revision", summary.boardBiosRevision},
        {"Firmware revision", summary.boardFirmwareRevision},
        {"Cache size", Number(summary.cacheSize)},
        {"Cache type", Number(summary.cacheType)},
        {"Serial number", summary.boardSerialNumber},
        {"Alarm enabled", summary.alarmEnabled != 0 ? "yes" : "no"},
        {"Battery", summary.batteryState},
        {"Initial calibration", summary.initialBatteryCalibrationDate},
        {"Replace battery by", summary.suggestedBatteryReplacementDate},
    };
    // The longest label, "Initial calibration", has 19 characters, so "Battery" with 7 is followed
    // by 19 - 7 + 2 = 14 spaces and every value starts in the same column.
    std::size_t width = 0;
    for (const auto& field : fields) {
        width = std::max(width, field[0].size());
    }
    std::string text = "Controller " + summary.controllerName + "\n";
    for (const auto& field : fields) {
        text += "  " + field[0] + std::string(width - field[0].size() + 2, ' ') + field[1] + "\n";
    }

    std::vector<std::vector<std::string>> channels;
    for (const ChannelSummary& channel : summary.channels) {
        channels.push_back({Number(channel.channelNumber), Number(channel.maxTransferRate),
                            Number(channel.busWidth), Number(channel.busType)});
    }
    text += "\nChannels\n" +
            FormatTable({"Channel", "Max transfer rate", "Bus width", "Bus type"}, channels);

    std::vector<std::vector<std::string>> disks;
    for (const VirtualDiskSummary& disk : summary.virtualDisks) {
        // The cells have to stay in the order of the header given to FormatTable below, which
        // matches them by position alone. The same holds for the channels and the devices.
        disks.push_back({disk.name, Number(disk.raidLevel), Number(disk.capacity),
                         Number(disk.stripSize), Number(disk.rebuildRate),
                         Number(disk.writeCachePolicy), Number(disk.readCachePolicy),
                         Number(disk.state), Number(disk.stripeCount), Number(disk.memberCount)});
    }
    text += "\nVirtual disks\n" +
            FormatTable({"Name", "RAID", "Capacity", "Strip", "Rebuild", "Write cache",
                         "Read cache", "State", "Stripes", "Members"},
                        disks);

    std::vector<std::vector<std::string>> devices;
    for (const PhysicalDeviceSummary& device : summary.physicalDevices) {
        std::string names;
        for (const std::string& name : device.virtualDiskNames) {
            // The separator goes in front of each name but the first, giving "A, B". A device that
            // belongs to no virtual disk gets an empty last cell.
            names += (names.empty() ? "" : ", ") + name;
        }
        devices.push_back({Number(device.channel), Number(device.targetId), device.vendorId,
                           device.productId, device.firmwareRevision, Number(device.transferRate),
                           Number(device.busWidth), Number(device.state), names});
    }
    text += "\nPhysical devices\n" +
            FormatTable({"Channel", "Target", "Vendor", "Product", "Firmware", "Transfer rate",
                         "Bus width", "State", "Virtual disks"},
                        devices);
    return text;
}

std::string FormatControllerSummaries(const ControllerSummaryList& list) {
    if (list.summaries.empty()) {
        return "No controllers.\n";
    }
    std::string text;
    for (const ControllerSummary& summary : list.summaries) {
        // Text already present means this is not the first controller. Each summary ends its last
        // line itself, so the added newline shows as one blank line between two controllers.
        if (!text.empty()) {
            text += '\n';
        }
        text += FormatControllerSummary(summary);
    }
    return text;
}

std::string FormatClients(const ClientInfoList& clients) {
    // An empty list gets a sentence of its own, since the table would show only a header and its
    // rule.
    if (clients.clients.empty()) {
        return "No clients are connected.\n";
    }
    std::vector<std::vector<std::string>> rows;
    for (const ClientInfo& client : clients.clients) {
        rows.push_back({client.hostName, client.clientIdentity, Number(client.connectionCount)});
    }
    return FormatTable({"Host", "Client", "Connections"}, rows);
}
