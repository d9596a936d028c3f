/*
 * Ties a board's proxy to the agent's registry for as long as it lives: the constructor registers
 * it and the destructor takes it out again. Record data reaches the fields through Apply, called
 * by ReadFrom or directly by the controller proxy when that has parsed the board's record itself.
 */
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
    fields_ = record;
}

void CMOSocketControllerBoardProxy::Detach() {
    SetValid(false);
    // Both pointers are cleared because another holder may keep the board after its controller is
    // destroyed.
    controller_ = nullptr;
    parentController_ = nullptr;
}
