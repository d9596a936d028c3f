// The configuration report of the simulated demonstration board, read through the agent program
// as the applet reads it, printed into a PDF whose text is checked line for line.

#include <gtest/gtest.h>

#include <QPrinter>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "applet/ConfigurationPrinter.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"
#include "model/MOAgentConnector.h"
#include "model/MOSocketAgentProxy.h"
#include "tests/agent/AgentProcess.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/applet/DemoBoard.h"
#include "tests/applet/ReportText.h"
#include "tests/support/ChildProcess.h"

#if defined(TARVO_AGENT_PROGRAM) && defined(TARVO_BOARD_PROGRAM)

namespace {

// Data comes from the board program through the agent program and a socket to the proxy, whose
// controller list supplies the report. No double stands in between, so a change in any of these
// stages can alter the printed text.
class PrintBoard : public testing::Test {
  protected:
    void SetUp() override {
        StartDemoBoardAndAgent(agent, board);
        // A fatal assertion inside the helper returns only from the helper. Without this check the
        // setup would go on to connect to an agent that may not be running.
        if (HasFatalFailure()) {
            return;
        }

        CMOStatus status;
        // The manager is initialised and accepting before the connector built on it makes the
        // connection.
        manager.Initialize(0, status, "127.0.0.1");
        manager.StartAccepting(status);
        connector = std::make_unique<CMOAgentConnector>(manager);
        proxy = connector->ConnectAgent("127.0.0.1", "tester@pc1", agent.Port(), status, true,
                                        nullptr, CMOSocketAgentProxy::kAppletSession);
        // Fatal checks, because the test body uses the proxy and takes controller 0 without asking
        // again. GoogleTest skips the body when SetUp fails fatally.
        ASSERT_NE(proxy, nullptr) << status.GetCategory();
        ASSERT_FALSE(proxy->GetControllerList().empty());
    }

    void TearDown() override {
        // The proxy goes first, while the manager and the agent are still up; then the manager
        // stops, then the agent, and last the board that the agent serves. GoogleTest also calls
        // this after a failed SetUp, when the proxy may be null, and resetting a null pointer does
        // nothing.
        proxy.reset();
        CMOStatus status;
        manager.StopServer(status);
        agent.Stop();
        board.Signal(SIGTERM);
        // The signal only asks the process to end. Waiting for it, for at most 30 seconds, keeps
        // this board from running on into the next test.
        board.WaitFor(std::chrono::seconds(30));
    }

    AgentProcess agent;
    ChildProcess board;
    // Declared before the connector, which is built on a reference to it, so that it is destroyed
    // after the connector.
    CMOSocketObjectManager manager;
    std::unique_ptr<CMOAgentConnector> connector;
    // Owned by the fixture. The controllers in its list are reached through it, so they must not
    // be used after the reset in TearDown.
    std::unique_ptr<CMOSocketAgentProxy> proxy;
};

}  // namespace

TEST_F(PrintBoard, PrintsTheBoardsConfigurationIntoAPdf) {
    // Removes itself with the PDF inside when the test ends, however it ends.
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const std::string target = directory.filePath(QStringLiteral("board.pdf")).toStdString();
    QPrinter printer(QPrinter::HighResolution);
    // With the PDF format and a file name set, the job needs neither a real printer nor a print
    // dialog.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(target));
    // The clock is passed in as a function returning a fixed time, and the host name as plain
    // text, so the output doesn't vary with the day or the machine.
    PrintConfigurationReport(printer, proxy->GetControllerList().at(0), "localhost",
                             [] { return kReportStart; });
    // Printed in the header box of both pages, hence built once and used twice below.
    const std::string dateLine = ReportDateLine();
    // Each page's lines with text; the device details go on past line 61 on page 2.
    const std::vector<std::vector<std::string>> expected = {
        {
            "*************************************************************************************",
            "*                             Strandex (tm) Helmcraft                               *",
            dateLine,
            "*************************************************************************************",
            "BEGIN Controller configuration for \\\\.\\scsi0: on localhost.",
            "    Number of Channels:           3",
            "    Vendor ID:                    HALVEX",
            "    Controller Type:              Tarvo",
            "    Firmware Rev:                 VX10",
            "    Hardware Rev:                 Tarvo Demo Board",
            "    Serial Number:                TB2000000417",
            "    Controller State:             GOOD",
            "    Battery State:                Good",
            "    Battery Sugg Repl Date:       01-Jan-2028",
            "    Cache Size:                   128 MB",
            "    Cache Type:                   Standard",
            "    Audible Alarms:               Enabled",
            "    Virtual Disks (2)",
            "      Name            Status   RAID  Strip Size Capacity  Cache         Rebuild "
            "Priority",
            "      ----            ------   ----  ---------- --------  -----         ------------",
            "      Unknown(0,0,0)  GOOD     5     64 KB      105.00 GB Write Back      5",
            "      Unknown(0,3,0)  GOOD     1     0 KB       35.00 GB  Write Back      5",
            "    Physical Devices (9)",
            "        Name         Chan:Targ  Status   Capacity  Transfer Rate Bus Width",
            "        ----         ---------  ------   --------  ------------- ---------",
            "        DISK(0,0,0)  0:0        GOOD     35.00 GB   80 MB/sec    Wide 16",
            "        DISK(0,1,0)  0:1        GOOD     35.00 GB   80 MB/sec    Wide 16",
            "        DISK(0,2,0)  0:2        GOOD     35.00 GB   80 MB/sec    Wide 16",
            "        DISK(0,3,0)  0:3        GOOD     35.00 GB   80 MB/sec    Wide 16",
            "        DISK(1,0,0)  1:0        GOOD     35.00 GB   80 MB/sec    Wide 16",
            "        DISK(1,1,0)  1:1        GOOD     35.00 GB   80 MB/sec    Wide 16",
            "        DISK(1,2,0)  1:2        SPARE    35.00 GB   80 MB/sec    Wide 16",
            "        DISK(2,0,0)  2:0        AVAIL    35.00 GB   80 MB/sec    Wide 16",
            "        TAPE(2,6,0)  2:6        UNKNOWN  0.00 MB    80 MB/sec    Wide 16",
            "    Details on Physical Devices",
            "        Channel:Target:  0:0                Device Type:       disk",
            "        Product ID:      HD-36400           Vendor ID:         HALVEX",
            "        Firmware Rev:    0302",
            "        Channel:Target:  0:1                Device Type:       disk",
            "        Product ID:      HD-36400           Vendor ID:         HALVEX",
            "        Firmware Rev:    0302",
            "        Channel:Target:  0:2                Device Type:       disk",
            "        Product ID:      HD-36400           Vendor ID:         HALVEX",
            "        Firmware Rev:    0302",
            "        Channel:Target:  0:3                Device Type:       disk",
            "        Product ID:      HD-36400           Vendor ID:         HALVEX",
            "                                 Page 1",
        },
        {
            "*************************************************************************************",
            "*                             Strandex (tm) Helmcraft                               *",
            dateLine,
            "*************************************************************************************",
            "        Firmware Rev:    0302",
            "        Channel:Target:  1:0                Device Type:       disk",
            "        Product ID:      HD-36400           Vendor ID:         HALVEX",
            "        Firmware Rev:    0302",
            "        Channel:Target:  1:1                Device Type:       disk",
            "        Product ID:      HD-36400           Vendor ID:         HALVEX",
            "        Firmware Rev:    0302",
            "        Channel:Target:  1:2                Device Type:       disk",
            "        Product ID:      HD-36400           Vendor ID:         HALVEX",
            "        Firmware Rev:    0302",
            "        Channel:Target:  2:0                Device Type:       disk",
            "        Product ID:      HD-36400           Vendor ID:         HALVEX",
            "        Firmware Rev:    0302",
            "        Channel:Target:  2:6                Device Type:       other",
            "        Product ID:      DAT-24             Vendor ID:         HALVEX",
            "        Firmware Rev:    0100",
            "END Controller configuration",
            "                                 Page 2",
        },
    };
    EXPECT_EQ(PdfPages(printer, target), expected);
}

#endif
