#include "model/MOSocketControllerBoardProxy.h"

#include "framework/MOWireReader.h"
#include "model/MOSocketAgentProxy.h"
#include "model/ProxyLinks.h"

CMOSocketControllerBoardProxy::CMOSocketControllerBoardProxy(CMOSocketAgentProxy* agent,
                                                             CMOController* controller,
                                                             const std::string& reference)
    : CMOControllerBoard(agent, controller), agent_(agent) {
    RegisterProxyWith(agent_, reference, *this);
}

CMOSocketControllerBoardProxy::~CMOSocketControllerBoardProxy() {
    UnregisterProxyFrom(agent_, *this);
}

CMOObject* CMOSocketControllerBoardProxy::CastTo(uint32_t typeId) {
    return typeId == kTypeId ? this : CMOControllerBoard::CastTo(typeId);
}

void CMOSocketControllerBoardProxy::ReadFrom(CMOWireReader& reader) {
    ControllerBoardRecord record;
    RecordReader in(reader);
    if (record.ReadBody(in)) {
        Apply(record);
    }
}

void CMOSocketControllerBoardProxy::Apply(const ControllerBoardRecord& record) {
    SetValid(true);
    refreshTime_ = record.refreshTime;
    boardNumber_ = record.boardNumber;
    state_ = record.state;
    reservedValue_ = record.reservedValue;
    hostBusType_ = record.hostBusType;
    pciBusNumber_ = record.pciBusNumber;
    pciDeviceNumber_ = record.pciDeviceNumber;
    vendorId_ = record.vendorId;
    model_ = record.model;
    firmwareRevision_ = record.firmwareRevision;
    biosRevision_ = record.biosRevision;
    hardwareRevision_ = record.hardwareRevision;
    serialNumber_ = record.serialNumber;
    pciTransferRate_ = record.pciTransferRate;
}

void CMOSocketControllerBoardProxy::Detach() {
    SetValid(false);
    controller_ = nullptr;
    parentController_ = nullptr;
}
