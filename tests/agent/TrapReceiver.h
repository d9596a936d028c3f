// net-snmp's snmptrapd as a test's trap receiver, on a loopback port the system chose, with a
// persistent directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/agent/UdpReceiver.h"
#include "tests/support/ChildProcess.h"

// Prints each trap as one line: version|community|enterprise|generic|specific|agent|bindings.
class TrapReceiver {
  public:
    TrapReceiver() {
        // A port the system chose, handed over to snmptrapd.
        {
            UdpReceiver probe;
            port_ = probe.Port();
        }
        std::filesystem::create_directories(directory_);
        std::ofstream(directory_ + "/snmptrapd.conf") << "authCommunity log harbor\n";
        const std::string format = "TRAP %s|%u|%N|%w|%q|%a|%V~%v\n";
        started_ = process_.Start(
            {"/usr/sbin/snmptrapd", "-f", "-n", "-C", "-c", directory_ + "/snmptrapd.conf", "-Lo",
             "-On", "-F", format, "udp:127.0.0.1:" + std::to_string(port_)},
            Options());
    }
    ~TrapReceiver() { std::filesystem::remove_all(directory_); }

    bool Started() const { return started_; }
    std::uint16_t Port() const { return port_; }

    // The next trap's line without its "TRAP " mark; empty after the deadline.
    std::string NextTrap() {
        for (;;) {
            const std::string line = process_.ReadLine();
            if (line.empty() || line.rfind("TRAP ", 0) == 0) {
                return line.empty() ? line : line.substr(5);
            }
        }
    }
    // Waits until the receiver listens: it announces itself once it does.
    bool Ready() {
        for (;;) {
            const std::string line = process_.ReadLine();
            if (line.empty()) {
                return false;
            }
            if (line.find("NET-SNMP version") != std::string::npos) {
                return true;
            }
        }
    }

  private:
    ChildProcess::Options Options() const {
        ChildProcess::Options options;
        options.pipeOutput = true;
        options.environment = {"SNMP_PERSISTENT_DIR=" + directory_ + "/persist",
                               "MIBS=", "PATH=/usr/bin:/bin"};
        return options;
    }

    std::string directory_ = testing::TempDir() + "/snmptrapd-" +
                             testing::UnitTest::GetInstance()->current_test_info()->name();
    std::uint16_t port_ = 0;
    ChildProcess process_;
    bool started_ = false;
};
