// The agent's client list file, read as the agent reads it at start and on reload. Names resolve
// without asking any resolver: one with a dot to an address made from its bytes, one starting
// with "x" not at all, others to a name without a domain (which the list must refuse).
#include <unistd.h>

#include <fstream>
#include <string>

#include "agent/ClientList.h"
#include "framework/MOStatus.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

bool Resolve(const std::string& name, std::string& officialName,
             std::vector<std::string>& addresses) {
    if (name.empty() || name[0] == 'x') {
        return false;
    }
    officialName = name;
    unsigned sum = 0;
    for (char c : name) {
        sum = sum * 31 + static_cast<unsigned char>(c);
    }
    addresses = {"10.0." + std::to_string(sum % 256) + "." + std::to_string(sum / 256 % 256)};
    return true;
}

const std::string& ListPath() {
    static const std::string path = FuzzScratchDirectory() + "/clients";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream file(ListPath(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        FUZZ_CHECK(file.good());
    }
    CMOStatus status;
    CClientList list(ListPath(), status, Resolve);
    const std::vector<ClientEntry> entries = list.GetEntries();
    if (status.IsError()) {
        FUZZ_CHECK(entries.empty());
        return 0;
    }
    for (const ClientEntry& entry : entries) {
        FUZZ_CHECK(entry.accessLevel <= 2 && entry.notificationScheme <= 3);
        FUZZ_CHECK(entry.name.size() <= CClientList::kMaxFieldLength);
        CMOStatus lookUp;
        FUZZ_CHECK(list.IsListed(entry.name, lookUp, false));
        list.GetAccessLevelByAddress(entry.addresses.front(), lookUp);
    }
    CMOStatus reload;
    list.Reload(reload);
    FUZZ_CHECK(!reload.IsError() && list.GetEntries().size() == entries.size());
    return 0;
}
