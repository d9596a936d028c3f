// The SNMP trap sender: its BER encoding byte for byte, and traps as a receiver gets them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/AgentServerFactory.h"
#include "agent/ClientList.h"
#include "agent/MOSocketAgentServer.h"
#include "agent/SnmpInterface.h"
#include "agent/SnmpTrapEncoder.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOSocket.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "framework/MOThread.h"
#include "platform/board/Board.h"
#include "platform/board/BoardModel.h"
#include "platform/passthrough/InProcessPassThrough.h"
#include "platform/passthrough/PassThrough.h"
#include "tests/agent/AgentTestClient.h"
#include "tests/agent/ManualClock.h"
#include "tests/agent/TrapReceiver.h"
#include "tests/agent/UdpReceiver.h"
#include "tests/support/ChildProcess.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Tests trap sending at two levels: the encoder functions against expected bytes written as hex
// text, where blanks between pairs are skipped, and the sender against receivers on loopback.
// Sender tests write a client list file, build a sender on that list and the receiver's port, then
// call it directly or queue events for a thread that runs its body. The list and the sender have
// to outlive that thread, which the order of the locals ensures. The last test follows the whole
// path, from a board's log through an agent to snmptrapd.
Bytes Hex(const std::string& text) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

TEST(SnmpEncoder, LengthsIntegersAndIdentifiers) {
    // The long form expected here is not the shortest: 128 takes 82 and two length bytes rather
    // than 81 80, and 65535 already takes three. The 200-byte message test below counts on the
    // same widths.
    const std::vector<std::pair<std::uint32_t, std::string>> lengths = {
        {0, "00"},         {127, "7f"},       {128, "82 00 80"}, {200, "82 00 c8"},
        {255, "82 00 ff"}, {256, "82 01 00"}, {300, "82 01 2c"}, {65535, "83 00 ff ff"},
    };
    for (const auto& [length, hex] : lengths) {
        EXPECT_EQ(EncodeBerLength(length), Hex(hex)) << length;
    }
    // The values are unsigned but a BER INTEGER is signed, so 0x80 gets a leading 00 that keeps
    // its top bit from reading as a sign: 02 02 00 80.
    const std::vector<std::pair<std::uint32_t, std::string>> integers = {
        {0, "02 01 00"},       {0x7F, "02 01 7f"},     {0x80, "02 02 00 80"},
        {0xFF, "02 02 00 ff"}, {0x100, "02 02 01 00"}, {0x80000000u, "02 04 80 00 00 00"},
    };
    for (const auto& [value, hex] : integers) {
        EXPECT_EQ(EncodeBerInteger(value), Hex(hex)) << value;
    }
    // The arcs are 1.3.6.1.4.1.32473.132.4.1. The first two share one byte, 1 * 40 + 3 = 0x2b.
    // Larger arcs go out in groups of seven bits with the top bit set on all but the last: 132 is
    // 81 04, and 32473 is 81 fd 59, or 1 * 16384 + 125 * 128 + 89.
    EXPECT_EQ(EncodeBerOid(MibNameToOid(SnmpMib::kTrap)),
              Hex("06 0c 2b 06 01 04 01 81 fd 59 81 04 04 01"));
    EXPECT_EQ(MibNameToOid("sysUpTime"), "");

    std::size_t count = 3;
    std::uint32_t arcs[3];
    // The count goes in as the room in the array and comes out as the number of arcs. An arc may
    // be written in hex, so 0x10 is stored as 16.
    EXPECT_TRUE(ParseOidText("1.3.0x10", arcs, count));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(arcs[2], 16u);
    for (const char* bad : {"", "1.0.3", "1.3.6.1", "1.3."}) {
        count = 3;
        EXPECT_FALSE(ParseOidText(bad, arcs, count)) << bad;
    }
    count = 100;
    EXPECT_TRUE(ParseOidText("1.3.6.1", nullptr, count)) << "counting only";
    EXPECT_EQ(count, 4u);
}

// Later tests reach the bindings by position, so their order matters: [0] is the system name and
// [3] the description. The one-letter values make each encoded binding 20 bytes long, which lets
// the golden lengths be worked out by hand.
SnmpTrapFields SampleTrap() {
    SnmpTrapFields fields;
    fields.community = "harbor";
    fields.enterprise = MibNameToOid(SnmpMib::kTrap);
    fields.specific = 1;
    fields.timeTicks = 0x01020304;
    fields.agentAddress = {10, 0, 0, 1};
    auto text = [](const char* mib, std::string value) {
        SnmpVarBind binding;
        binding.oid = MibNameToOid(mib);
        binding.length = static_cast<std::uint32_t>(value.size());
        binding.text = std::move(value);
        return binding;
    };
    fields.varBinds.push_back(text(SnmpMib::kSystemName, "h"));
    fields.varBinds.push_back(text(SnmpMib::kSubsystemName, "s"));
    SnmpVarBind severity;
    severity.oid = MibNameToOid(SnmpMib::kEventSeverity);
    severity.type = SnmpValueType::kInteger;
    // This length does not show in the encoding: the value 2 still goes out as 02 01 02, with a
    // single content byte.
    severity.length = 4;
    severity.integer = 2;
    fields.varBinds.push_back(severity);
    fields.varBinds.push_back(text(SnmpMib::kEventDescription, "d"));
    return fields;
}

TEST(SnmpEncoder, GoldenTrap) {
    const std::string oid = "2b 06 01 04 01 81 fd 59 81 04 04 01";
    // The lengths add up from the inside. A binding holds 15 bytes of identifier and 3 of value,
    // which is 18 or 0x12. Four of them with their headers make 80 or 0x50. The Trap-PDU has 32
    // bytes of fields before the 82 of the list, which is 114 or 0x72. Version, community and PDU
    // take 3 + 8 + 116 = 127 or 0x7f, the largest length that fits the short form.
    EXPECT_EQ(BuildSnmpTrap(SampleTrap()),
              Hex("30 7f 02 01 00 04 06 686172626f72 a4 72 06 0c " + oid +
                  " 40 04 0a 00 00 01 02 01 06 02 01 01 43 04 01 02 03 04 30 50"
                  " 30 12 06 0d " +
                  oid +
                  " 01 04 01 68"
                  " 30 12 06 0d " +
                  oid +
                  " 02 04 01 73"
                  " 30 12 06 0d " +
                  oid +
                  " 03 02 01 02"
                  " 30 12 06 0d " +
                  oid + " 04 04 01 64"));
}

TEST(SnmpEncoder, ContentOf200BytesHasALongFormLengthAndOversizedTrapsAreNothing) {
    SnmpTrapFields fields = SampleTrap();
    // The sample's content is 127 bytes; 69 more bytes of description and the long-form
    // lengths of the bindings and the Trap-PDU (2 bytes more each) make 200.
    fields.varBinds[3].text = std::string(70, 'x');
    // The list of bindings grows from 80 to 149 bytes and the Trap-PDU from 114 to 185, so both
    // pass 127 and need three length bytes instead of one. The changed binding holds 87 and keeps
    // its short length.
    const Bytes message = BuildSnmpTrap(fields);
    ASSERT_GE(message.size(), 4u);
    EXPECT_EQ(Bytes(message.begin(), message.begin() + 4), Hex("30 82 00 c8"));
    // The 200 bytes of content follow the four header bytes checked above.
    EXPECT_EQ(message.size(), 204u);

    // A text as long as the whole limit leaves no room for the headers around it. BuildSnmpTrap
    // answers with an empty vector, while EncodeTrapMessage reports the same case as 1.
    fields.varBinds[3].text = std::string(kMaxTrapMessage, 'x');
    EXPECT_TRUE(BuildSnmpTrap(fields).empty());
    std::vector<std::uint8_t> work(kMaxTrapMessage);
    EXPECT_EQ(EncodeTrapMessage(work.data(), work.size(), fields), 1u) << "no room";
    // Start again from the short sample, so that the unknown value type is the only reason left
    // for an empty result.
    fields = SampleTrap();
    fields.varBinds[0].type = 9;
    EXPECT_TRUE(BuildSnmpTrap(fields).empty());
}

ControllerEvent Event(std::uint32_t type, std::uint32_t severity, std::string text = "event") {
    ControllerEvent event;
    // After C++ has read the escapes, the name is two backslashes, a dot, one backslash and scsi0
    // with a colon.
    event.subsystemName = "\\\\.\\scsi0:";
    event.type = type;
    event.severity = severity;
    event.state = EventState::kProblemBegins;
    event.text = std::move(text);
    return event;
}

// A client list file of the test's own, read with the system's resolver unless given another.
class ListFile {
  public:
    explicit ListFile(const std::string& text, CClientList::Resolver resolver = {}) {
        // The file has to be there before the list is built from its path. path_ is already set
        // although it is declared below list, since member initializers run before this body.
        Write(text);
        CMOStatus status;
        list = std::make_unique<CClientList>(path_, status, std::move(resolver));
        EXPECT_TRUE(status.IsOk()) << FieldsOf(status);
    }
    ~ListFile() { std::filesystem::remove(path_); }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so a
    // Reload on the next line reads the complete text.
    void Write(const std::string& text) { std::ofstream(path_) << text; }

    std::unique_ptr<CClientList> list;

  private:
    // The name comes from the running test, so a second ListFile in the same test would overwrite
    // the first one's file.
    std::string path_ = testing::TempDir() + "/traps-" +
                        testing::UnitTest::GetInstance()->current_test_info()->name();
};

// The sender's body on a thread of its own for the test's life.
class RunningSender {
  public:
    explicit RunningSender(SnmpInterface& sender) : sender_(sender) {
        thread_ = CMOThread::Create(&sender_);
        EXPECT_EQ(thread_->Start(), CMOThread::kStarted);
    }
    // Declare this object after the sender, so that it goes first: the thread works on the sender
    // by reference. Both stop requests come before Wait, which would otherwise wait for a body
    // that nobody has told to end.
    ~RunningSender() {
        thread_->Stop();
        sender_.RequestStop();
        thread_->Wait();
    }

  private:
    SnmpInterface& sender_;
    std::unique_ptr<CMOThread> thread_;
};

SnmpSettings ToPort(std::uint16_t port) {
    SnmpSettings settings;
    settings.port = port;
    return settings;
}

TEST(SnmpSender, WithoutAClientListThereIsNoSender) {
    CMOStatus status;
    // A null list is reported through the status and IsValid, not by an exception.
    SnmpInterface sender(nullptr, status);
    EXPECT_EQ(FieldsOf(status),
              (ErrorFields{MOCategory::kManagedObject, 0,
                           "Error encountered in creating SnmpInterface Thread, client list not "
                           "specified"}));
    EXPECT_FALSE(sender.IsValid());
}

TEST(SnmpSender, TrapsOnlyEventsItCanEncodeAndFollowsReloads) {
    UdpReceiver station;
    ListFile file("127.0.0.1|2|2\n");
    CMOStatus status;
    SnmpInterface sender(file.list.get(), status, ToPort(station.Port()));
    ASSERT_TRUE(status.IsOk()) << FieldsOf(status);
    RunningSender running(sender);

    // Severities outside 1-3, unknown types and oversized texts send nothing at all.
    sender.QueueEvent(Event(EventType::kPhysicalDevice, 0));
    sender.QueueEvent(Event(EventType::kPhysicalDevice, 4));
    sender.QueueEvent(Event(4, 2));
    sender.QueueEvent(Event(EventType::kPhysicalDevice, 2, std::string(2000, 'x')));
    sender.QueueEvent(Event(EventType::kPhysicalDevice, 2, "first"));
    std::optional<Bytes> trap = station.Receive();
    ASSERT_TRUE(trap.has_value());
    // The description is the last binding, so a trap ends with the last character of its event's
    // text.
    EXPECT_EQ(trap->back(), 't') << "the first trap is the last event's, \"first\"";
    // The silence after one trap is what shows that none of the four events queued earlier was
    // sent.
    EXPECT_FALSE(station.Receive(std::chrono::milliseconds(100)).has_value());

    // A reload that adds a station: the next trap reaches both.
    file.Write("127.0.0.1|2|2\n127.1|3|1\n");
    file.list->Reload(status);
    ASSERT_TRUE(status.IsOk()) << FieldsOf(status);
    sender.QueueEvent(Event(EventType::kEnclosure, 3));
    EXPECT_TRUE(station.Receive().has_value());
    EXPECT_TRUE(station.Receive().has_value());
}

TEST(SnmpSender, StationWhoseNameNoLongerResolvesIsSkipped) {
    UdpReceiver station;
    // Two resolvers take part. This one serves the list and lets "gone" load under the official
    // name gone.invalid; the one in the settings then refuses that name to the sender.
    ListFile file("gone|2|2\n127.0.0.1|2|2\n", [](const std::string& name, std::string& official,
                                                  std::vector<std::string>& addresses) {
        official = name == "gone" ? "gone.invalid" : name;
        addresses = {"127.0.0.1"};
        return true;
    });
    SnmpSettings settings = ToPort(station.Port());
    settings.resolve = [](const std::string& name, std::array<std::uint8_t, 4>& address) {
        // The address is filled in even when the answer is false. A sender that ignored the answer
        // would send a second trap to this receiver, and the last Receive would catch it.
        address = {127, 0, 0, 1};
        return name != "gone.invalid";
    };
    CMOStatus status;
    SnmpInterface sender(file.list.get(), status, settings);
    ASSERT_TRUE(status.IsOk()) << FieldsOf(status);
    // The result speaks for all stations together, so it is 0 even though the second station gets
    // its trap.
    EXPECT_EQ(sender.SendTrap(Event(EventType::kController, 1)), 0u) << "not every station";
    EXPECT_TRUE(station.Receive().has_value());
    EXPECT_FALSE(station.Receive(std::chrono::milliseconds(100)).has_value());
}

TEST(SnmpSender, TimeTicksCountHundredthsSinceTheStartAndSaturate) {
    ListFile file("127.0.0.1|2|2\n");
    ManualClock clock;
    CMOStatus status;
    SnmpInterface sender(file.list.get(), status, {}, clock);
    ASSERT_TRUE(status.IsOk()) << FieldsOf(status);
    EXPECT_EQ(sender.GetTimeTicks(), 0u);
    clock.Advance(std::chrono::seconds(10));
    EXPECT_EQ(sender.GetTimeTicks(), 1000u);
    // Ten seconds after the start less an hour puts the clock 3590 seconds before the start.
    clock.Set(clock.Now() - std::chrono::hours(1));
    EXPECT_EQ(sender.GetTimeTicks(), 0u) << "a clock stepped back never goes negative";
    // The hour brings the clock back to 10 s, and the rest takes it to 42949682 s. That is
    // 4294968200 hundredths, above the 32-bit maximum of 4294967295. Without the first 10 s it
    // would be 4294967200, which still fits.
    clock.Advance(std::chrono::hours(1) + std::chrono::seconds(42949672));
    EXPECT_EQ(sender.GetTimeTicks(), 0xFFFFFFFFu);
}

TEST(SnmpSender, SnmptrapdDecodesOneTrapPerStationWithItsFields) {
    TrapReceiver receiver;
    ASSERT_TRUE(receiver.Started());
    ASSERT_TRUE(receiver.Ready());
    ListFile file("127.0.0.1|2|2\n127.1|2|2\n");
    CMOStatus status;
    SnmpInterface sender(file.list.get(), status, ToPort(receiver.Port()));
    ASSERT_TRUE(status.IsOk()) << FieldsOf(status);
    RunningSender running(sender);

    ControllerEvent failed = Event(EventType::kPhysicalDevice, 3, "Device failed");
    sender.QueueEvent(failed);
    // Queued between the other two, so that a trap sent for it would turn up where "Rebuild
    // completed" is expected.
    sender.QueueEvent(Event(EventType::kVirtualDisk, 0, "not sent"));
    sender.QueueEvent(Event(EventType::kVirtualDisk, 1, "Rebuild completed"));

    const std::string base = ".1.3.6.1.4.1.32473.132.4.1";
    // ToPort sets nothing but the port, so "harbor" is the community the settings start with. The
    // backslashes of the subsystem name are doubled once in snmptrapd's output and once more by
    // the C++ literal.
    auto expected = [&](int specific, int severity, const std::string& text) {
        return "0|harbor|" + base + "|6|." + std::to_string(specific) + "|" +
               CMOSocket::LocalIPv4Address() + "|" + base + ".1 = STRING: \"" + "HOST" + "\"~" +
               base + ".2 = STRING: \"\\\\\\\\.\\\\scsi0:\"~" + base +
               ".3 = INTEGER: " + std::to_string(severity) + "~" + base + ".4 = STRING: \"" + text +
               "\"";
    };
    auto withoutHost = [&](std::string line) {
        // The system name is the host's official name, whatever it is here.
        const std::string mark = base + ".1 = STRING: \"";
        const std::size_t at = line.find(mark);
        // A line without the binding comes back unchanged, so the comparison fails and prints it
        // whole.
        if (at != std::string::npos) {
            const std::size_t from = at + mark.size();
            line.replace(from, line.find('"', from) - from, "HOST");
        }
        return line;
    };
    // Each event goes to both stations before the next one is taken, so the traps arrive in pairs.
    // The specific number follows the event's type: 1 for a physical device, 2 for a virtual disk.
    for (int station = 0; station < 2; ++station) {
        EXPECT_EQ(withoutHost(receiver.NextTrap()), expected(1, 3, "Device failed"));
    }
    for (int station = 0; station < 2; ++station) {
        EXPECT_EQ(withoutHost(receiver.NextTrap()), expected(2, 1, "Rebuild completed"));
    }
}

TEST(SnmpSender, EventOfTheBoardsLogReachesSnmptrapd) {
    TrapReceiver receiver;
    ASSERT_TRUE(receiver.Started());
    ASSERT_TRUE(receiver.Ready());
    ListFile file("127.0.0.1|2|2\n");
    auto backend = std::make_shared<CInProcessPassThrough>();
    auto board = std::make_shared<CBoard>(DefaultBoardModel(), "");
    // The board is attached before the agent is created, so the agent finds its one controller.
    backend->Attach(0, board);
    CMOSocketObjectManager manager;
    CMOStatus status;
    manager.Initialize(0, status);
    AgentServiceSettings services;
    services.snmp.port = receiver.Port();
    services.passThrough = backend;
    std::unique_ptr<CMOAgent> agent = CreateSocketAgentServer(
        manager, status, AgentLogMode::kNone, 0, file.list.get(), std::nullopt, services);
    ASSERT_NE(agent, nullptr) << FieldsOf(status);
    ASSERT_EQ(agent->GetControllerCount(), 1u);

    // The board logs a high voltage: the agent controller's poller reads it and forwards a
    // controller event of severity 3.
    std::string error;
    ASSERT_TRUE(board->AppendEvent(0x4033, {0, 0, 0, 0, 0, 0, 0, 0}, error)) << error;
    // The first trap to arrive has to be this event's. Only fragments are compared, since the
    // host's name and address vary. The ~ after "INTEGER: 3" ends the binding, so a value such as
    // 30 would not match.
    const std::string trap = receiver.NextTrap();
    EXPECT_NE(trap.find("|6|.3|"), std::string::npos) << "a controller trap: " << trap;
    EXPECT_NE(trap.find("32473.132.4.1.3 = INTEGER: 3~"), std::string::npos) << trap;
    EXPECT_NE(trap.find("high voltage A"), std::string::npos) << trap;
    EXPECT_NE(trap.find("32473.132.4.1.2 = STRING: \"\\\\\\\\.\\\\scsi0:\""), std::string::npos)
        << trap;
    // The agent was given a raw pointer to the list, so it is disposed of while the list and the
    // manager still exist.
    DisposeAgentServer(std::move(agent));
}

}  // namespace
