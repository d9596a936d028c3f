/*
 * Checks the object that stands for a controller's board: how it registers itself, what it writes
 * in its record, and how its state follows the host's warning condition. MakeServer builds one
 * against the fixture's hardware, host and registry and returns it with the single count that its
 * registration made. The tests then call Refresh, which answers 1 when there is something new to
 * report and 0 otherwise, or drop the count and look the board up in the registry. The last test
 * builds the plain board class without a registry, over hardware that has read nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent/MOSocketControllerBoardServer.h"
#include "framework/MOObjectReference.h"
#include "model/ObjectRecords.h"
#include "tests/agent/AgentChildFixture.h"

namespace {

class AgentControllerBoardTest : public AgentChildTest {
  protected:
    void SetUp() override {
        AgentChildTest::SetUp();
        Start();
    }

    // A board server as the controller makes it; null when its construction failed.
    CMORef<CMOSocketControllerBoardServer> MakeServer(CMOStatus& status) {
        auto* server = new CMOSocketControllerBoardServer(hardware_.get(), 0, registry_, "mgr",
                                                          &host_, status);
        if (status.IsError()) {
            delete server;  // never registered, so nobody else holds it
            return {};
        }
        // The registration holds the count that the controller's list takes over.
        return CMORef<CMOSocketControllerBoardServer>::Adopt(server);
    }

    // Shared by the servers of one test, so a second one under the same name meets the first. As a
    // member of the fixture it outlives the boards that the tests hold.
    TestRegistry registry_;
};

TEST_F(AgentControllerBoardTest, RegistersUnderTheControllerAndWritesItsIdentity) {
    CMOStatus status;
    CMORef<CMOSocketControllerBoardServer> board = MakeServer(status);
    ASSERT_TRUE(board) << ErrorText(status);
    // With the escapes resolved, the string is the class name, "mgr" and then \\.\scsi0:\0, joined
    // by backslashes. The last part is the controller's name with the board number 0 behind it,
    // and the lookup at the end of this test uses the same three parts.
    EXPECT_EQ(board->GetReferenceString(), "CMOSocketControllerBoardServer\\mgr\\\\\\.\\scsi0:\\0");
    EXPECT_EQ(board->GetRefCount(), 1u) << "the registration's count, now the holder's";
    EXPECT_EQ(board->GetTypeId(), MOTypeId::kSocketControllerBoardServer);
    // A cast gives the same object for each id that it answers to, and null for the id of another
    // type.
    for (uint32_t id : {0u, 6u, 7u, 8u}) {
        EXPECT_EQ(board->CastTo(id), board.Get()) << id;
    }
    EXPECT_EQ(board->CastTo(MOTypeId::kPhyDevice), nullptr);

    const ControllerBoardRecord record = board->MakeRecord();
    EXPECT_EQ(record.reference, board->GetReferenceString());
    EXPECT_EQ(record.boardNumber, 0u);
    EXPECT_EQ(record.state, 0u);
    EXPECT_EQ(record.hostBusType, 0u);
    EXPECT_EQ(record.vendorId, hardware_->GetVendorName());
    EXPECT_EQ(record.model, "Tarvo") << "the model the module name stands for";
    EXPECT_EQ(record.firmwareRevision, "VX10");
    EXPECT_EQ(record.biosRevision, hardware_->GetFirmwareVersionText());
    EXPECT_EQ(record.hardwareRevision, hardware_->GetControllerLabel());
    EXPECT_EQ(record.serialNumber, hardware_->GetSerialNumber());
    EXPECT_EQ(record.pciTransferRate, hardware_->GetHostBusSpeed());

    // A second board under the same reference is a registration conflict.
    CMOStatus conflict;
    // The first board is still held and registered here, so the second one fails in its
    // construction and MakeServer returns an empty reference.
    EXPECT_FALSE(MakeServer(conflict));
    EXPECT_EQ(conflict.GetCategory(), MOCategory::kRegistration);

    // Gone with its last count, it leaves the registry.
    board.Reset();
    CMOObjectReference reference("CMOSocketControllerBoardServer", "mgr", "\\\\.\\scsi0:\\0");
    EXPECT_EQ(registry_.FindObject(reference), nullptr);
}

TEST_F(AgentControllerBoardTest, StateFollowsTheWarningConditionAndEachChangeIsReportedOnce) {
    CMOStatus status;
    CMORef<CMOSocketControllerBoardServer> board = MakeServer(status);
    ASSERT_TRUE(board) << ErrorText(status);
    EXPECT_EQ(board->Refresh(status), 1u) << "the first refresh after a read";
    EXPECT_EQ(board->Refresh(status), 0u);
    // The host's condition is set directly. The board takes it over at the next Refresh, which
    // answers 1 for the change from 0 to 3 and 0 when asked again with 3 unchanged.
    host_.warningState = 3;
    EXPECT_EQ(board->Refresh(status), 1u);
    EXPECT_EQ(board->GetState(status), 3u);
    EXPECT_EQ(board->Refresh(status), 0u);
    host_.warningState = 0;
    EXPECT_EQ(board->Refresh(status), 1u);
    EXPECT_EQ(board->GetState(status), 0u);
    EXPECT_EQ(board->TakeBuiltMark(), 0u);
}

TEST_F(AgentControllerBoardTest, ABoardOffThePciBusKeepsNoIdentity) {
    // A hardware object that has read nothing reports no PCI host bus.
    CControllerHardware blank(nullptr);
    CMOStatus status;
    CMOAgentControllerBoard board(&blank, 0, nullptr, &host_, status);
    // The constructor reports the bus type through the status and stops short of the identity. The
    // object can still be asked, and it answers with empty texts.
    EXPECT_EQ(ErrorText(status), "Unexpected host bus type.");
    EXPECT_EQ(board.GetModel(status), "");
    EXPECT_EQ(board.GetSerialNumber(status), "");
    EXPECT_EQ(board.TakeBuiltMark(), 0u);
}

}  // namespace
