// The local configuration utility, tarvo-config: its command line and how it shows what the agent
// answers. The program itself (config/main.cpp) connects and runs one operation; everything it
// decides or prints is here, where tests reach it without a connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/ConfigUtilityRecords.h"

struct ConfigToolCommand {
    std::string host = "127.0.0.1";
    std::optional<std::uint16_t> port;  // none: the agent's default port
    std::string identity;               // empty: the built-in utility marker
    bool help = false;
    ConfigureQueryOperation operation = kGetAgentVersion;
    std::string text;          // summary: the controller's name; broadcast: the message
    std::uint32_t number = 0;  // set-binary-logging: the value; shutdown: 1 interactive
};

extern const char* const kConfigToolUsage;

// Reads the arguments (without the program's name). False with the reason in `error`.
bool ParseConfigToolArguments(const std::vector<std::string>& arguments, ConfigToolCommand& command,
                              std::string& error);

// Columns padded to their widest cell, two blanks apart; the header first, then a rule.
std::string FormatTable(const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows);

// A controller summary: its fields as labelled lines, then its channels, virtual disks and
// physical devices as tables.
std::string FormatControllerSummary(const ControllerSummary& summary);
std::string FormatControllerSummaries(const ControllerSummaryList& list);
std::string FormatClients(const ClientInfoList& clients);
