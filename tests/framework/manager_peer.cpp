// The far side of the object manager's two-process tests: a process with its own manager on
// loopback and one agent-server object. It prints its manager's name on the first line of its
// output and serves until its input is closed.
//
// Object commands of the test agent:
//   kEcho:          string, u32 -> the string, the u32 + 1, the connection's client id and
//                   peer host name
//   kWatchMe:       string name -> registers a client-gone callback of that name for the
//                   connection's (peer host, client id); no fields
//   kCallbackRuns:  string name -> u32, how often the callback of that name has run
//   kFail:          -> a category-4 error

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "framework/MOErrorInfo.h"
#include "framework/MOMessage.h"
#include "framework/MOObject.h"
#include "framework/MORequestHandler.h"
#include "framework/MOSocket.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "tests/framework/manager_peer.h"

namespace {

std::mutex runsLock;
std::map<std::string, std::uint32_t> runs;            // guarded by runsLock
std::map<std::uintptr_t, std::string> callbackNames;  // guarded by runsLock

void ClientGone(const std::uintptr_t* arguments, std::size_t count) {
    if (count != 1) {
        return;
    }
    std::lock_guard<std::mutex> hold(runsLock);
    ++runs[callbackNames[arguments[0]]];
}

class TestAgent : public CMOObject, public CMORequestHandler {
  public:
    explicit TestAgent(CMOSocketObjectManager& manager) : manager_(manager) {}

    void HandleRequest(CMOMessage& message, CMOStatus& status) override {
        CMOWireReader& in = message.InStream();
        CMOWireWriter& out = message.OutStream();
        CMOSocket* origin = message.GetOrigin();
        switch (message.GetKind()) {
            case ManagerPeer::kEcho: {
                const std::string text = in.ReadString();
                const std::uint32_t number = in.ReadU32();
                out.WriteString(text);
                out.WriteU32(number + 1);
                out.WriteString(origin->GetClientId());
                out.WriteString(origin->GetPeerHostName());
                return;
            }
            case ManagerPeer::kWatchMe: {
                const std::string name = in.ReadString();
                std::uintptr_t word = 0;
                {
                    std::lock_guard<std::mutex> hold(runsLock);
                    word = callbackNames.size() + 1;
                    callbackNames[word] = name;
                    runs[name] = 0;
                }
                manager_.AddClientCallback(name, origin->GetPeerHostName(), origin->GetClientId(),
                                           ClientGone, &word, 1);
                return;
            }
            case ManagerPeer::kCallbackRuns: {
                const std::string name = in.ReadString();
                std::lock_guard<std::mutex> hold(runsLock);
                out.WriteU32(runs[name]);
                return;
            }
            default:
                status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kManagedObject, 7,
                                                               "The test agent refused"));
                return;
        }
    }

  private:
    CMOSocketObjectManager& manager_;
};

}  // namespace

int main() {
    CMOSocketObjectManager& manager = CMOSocketObjectManager::Instance();
    CMOStatus status;
    manager.Initialize(0, status, "127.0.0.1");
    TestAgent agent(manager);
    if (status.IsOk()) {
        agent.SetReference(manager.RegisterObject(ManagerPeer::kAgentClass, manager.GetName(),
                                                  ManagerPeer::kAgentInstance, &agent));
        manager.StartAccepting(status);
    }
    if (status.IsError()) {
        std::fprintf(stderr, "manager_peer: %s\n", status.GetError()->GetMessage().c_str());
        return 1;
    }
    std::cout << manager.GetName() << std::endl;

    // Serve until the test closes our input.
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    manager.StopServer(status);
    manager.UnregisterObject(*agent.GetReference());
    return 0;
}
