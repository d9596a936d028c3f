// The asynchronous event service: the event texts, one connection per station and event, and the
// messages held for a station that cannot be reached.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/AsyncEventService.h"
#include "agent/ClientList.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOStatus.h"
#include "framework/MOThread.h"
#include "tests/agent/AgentTestClient.h"
#include "tests/agent/TcpEventListener.h"

namespace {

// Tests the asynchronous event service from the message text to delivery over TCP. The fixture
// writes a client list, builds the service on it and points it at a loopback listener; Load has to
// come before Service, which passes on the list's pointer. Some tests run the service on a thread
// and queue events, while others call SendRound and RetryHeld themselves, so that failing, holding
// and retrying happen at known points. Event takes the state before the severity, and its text
// must not show up in a message, which carries digits instead.
ControllerEvent Event(std::uint32_t type, std::uint32_t state, std::uint32_t severity = 2,
                      std::uint32_t warning = 0) {
    ControllerEvent event;
    event.subsystemName = "ctl0";
    event.type = type;
    event.state = state;
    event.severity = severity;
    event.warningFlag = warning;
    event.text = "not sent";
    return event;
}

TEST(TcpEventText, ElevenDigitsByTypeStateAndWarning) {
    struct Case {
        ControllerEvent event;
        std::string text;
    };
    // The place of the digit tells the type: 2nd for a physical device, 3rd for an enclosure, 7th
    // for a controller, 11th for a virtual disk. Its value tells the state, 2 for a problem that
    // begins and 1 for one that is cleared. The 1st digit is 1 for the enclosure with its warning
    // flag set and for the controller at severity 2. One-time events and type 4 give an empty
    // text.
    const Case cases[] = {
        {Event(EventType::kVirtualDisk, EventState::kProblemBegins, 3), "srv1 ctl0 00000000002"},
        {Event(EventType::kEnclosure, EventState::kProblemBegins, 3, 1), "srv1 ctl0 10200000000"},
        {Event(EventType::kController, EventState::kProblemBegins, 2), "srv1 ctl0 10000020000"},
        {Event(EventType::kController, EventState::kProblemBegins, 3), "srv1 ctl0 00000020000"},
        {Event(EventType::kPhysicalDevice, EventState::kProblemCleared, 1),
         "srv1 ctl0 01000000000"},
        {Event(EventType::kPhysicalDevice, EventState::kOneTime), ""},
        {Event(4, EventState::kProblemBegins), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CAsyncEventService::FormatMessage("srv1", c.event), c.text) << c.text;
    }
}

class TcpEvents : public ::testing::Test {
  protected:
    ~TcpEvents() override { std::filesystem::remove(path_); }

    void Load(const std::string& text) {
        std::ofstream(path_) << text;
        CMOStatus status;
        list_ = std::make_unique<CClientList>(path_, status);
        ASSERT_TRUE(status.IsOk()) << FieldsOf(status);
    }
    void Reload(const std::string& text) {
        std::ofstream(path_) << text;
        CMOStatus status;
        // The list object stays the same, so a service built earlier on its pointer meets the new
        // stations.
        list_->Reload(status);
        ASSERT_TRUE(status.IsOk()) << FieldsOf(status);
    }
    std::unique_ptr<CAsyncEventService> Service(AsyncEventSettings settings) {
        // The port is fixed when the service is built, so a listener that refuses for a while has
        // to come back on the same port.
        settings.port = listener_.Port();
        CMOStatus status;
        auto service = std::make_unique<CAsyncEventService>(list_.get(), status, settings);
        EXPECT_TRUE(status.IsOk()) << FieldsOf(status);
        return service;
    }

    std::string path_ = testing::TempDir() + "/events-" +
                        testing::UnitTest::GetInstance()->current_test_info()->name();
    std::unique_ptr<CClientList> list_;
    TcpEventListener listener_;
};

TEST_F(TcpEvents, EachEventReachesEachAddressOnceAsItsBareText) {
    Load("127.0.0.1|1|2\n127.1|3|2\n");
    std::unique_ptr<CAsyncEventService> service = Service({});
    std::unique_ptr<CMOThread> thread = CMOThread::Create(service.get());
    ASSERT_EQ(thread->Start(), CMOThread::kStarted);
    service->QueueEvent(Event(EventType::kPhysicalDevice, EventState::kOneTime));
    service->QueueEvent(Event(EventType::kVirtualDisk, EventState::kProblemBegins));
    service->QueueEvent(Event(EventType::kVirtualDisk, EventState::kProblemCleared));
    ASSERT_TRUE(listener_.WaitForMessages(2));
    // The thread has ended before the messages are compared, so the service can open no further
    // connection after the check.
    thread->Stop();
    service->RequestStop();
    thread->Wait();
    const std::string host = service->GetHostName();
    EXPECT_EQ(listener_.Messages(),
              (std::vector<std::string>{host + " ctl0 00000000002", host + " ctl0 00000000001"}))
        << "two names of one address get one connection per event, state 0 none";
}

TEST_F(TcpEvents, RefusingStationLosesTheFirstMessageAndGetsTheHeldOnesLater) {
    Load("127.0.0.1|1|2\n");
    std::unique_ptr<CAsyncEventService> service = Service({});
    listener_.Refuse();
    // False here, since m1 is lost with the refused connection and nothing is held. That failure
    // marks the station down, so m2 and m3 are held and their rounds answer true.
    EXPECT_FALSE(service->SendRound("m1"));
    EXPECT_FALSE(service->GetStations()[0].up);
    EXPECT_TRUE(service->SendRound("m2"));
    EXPECT_TRUE(service->SendRound("m3"));
    listener_.Listen();
    EXPECT_TRUE(service->RetryHeld());
    EXPECT_FALSE(service->RetryHeld()) << "nothing held any more";
    ASSERT_TRUE(listener_.WaitForMessages(2));
    EXPECT_EQ(listener_.Messages(), (std::vector<std::string>{"m2", "m3"}));
    EXPECT_TRUE(service->GetStations()[0].up);

    // Still refusing when its turn comes: what it held is dropped, and it stays down.
    listener_.Refuse();
    service->SendRound("m4");
    service->SendRound("m5");
    // True means that there was something to retry, not that it arrived: m4 was lost when the
    // station went down, and m5 is dropped now.
    EXPECT_TRUE(service->RetryHeld());
    EXPECT_EQ(service->GetStations()[0].held, 0u);
    EXPECT_FALSE(service->GetStations()[0].up);

    // A reload makes the stations anew, up and holding nothing.
    service->SendRound("m6");
    // m6 was held by the old station and goes with it. m7 is sent at once and is the third message
    // in all, after m2 and m3.
    Reload("127.0.0.1|3|2\n");
    listener_.Listen();
    EXPECT_FALSE(service->SendRound("m7"));
    ASSERT_TRUE(listener_.WaitForMessages(3));
    EXPECT_EQ(listener_.Messages().back(), "m7");
}

TEST_F(TcpEvents, StationHoldingMoreThanThirtyIsServedFirst) {
    Load("127.0.0.1|1|2\n127.1|1|2\n");
    // The first station can be moved to an address where nothing listens; the second is there.
    std::atomic<bool> firstMoved{false};
    AsyncEventSettings settings;
    settings.resolve = [&](const std::string& name, std::string& address) {
        address = name == "127.1" || firstMoved.load() ? "127.0.0.2" : "127.0.0.1";
        return true;
    };
    std::unique_ptr<CAsyncEventService> service = Service(settings);
    // These are 32 rounds. The second station loses m0 and goes down, then holds m1 to m31, which
    // is 31 messages and one more than thirty. The first station receives them all and stays up.
    for (int i = 0; i <= 31; ++i) {
        service->SendRound(std::string("m").append(std::to_string(i)));
    }
    std::vector<CAsyncEventService::StationView> stations = service->GetStations();
    EXPECT_TRUE(stations[0].up);
    EXPECT_EQ(stations[1].held, 31u);
    EXPECT_TRUE(stations[1].overflowed);

    firstMoved = true;
    service->SendRound("lost");
    service->SendRound("held");
    // GetStations returns a copy, so it is fetched again after each step.
    stations = service->GetStations();
    ASSERT_FALSE(stations[0].up);
    ASSERT_EQ(stations[0].held, 1u);

    // In list order the first station would come first; the overflowed one goes before it.
    EXPECT_TRUE(service->RetryHeld());
    stations = service->GetStations();
    EXPECT_EQ(stations[0].held, 1u);
    EXPECT_EQ(stations[1].held, 0u);
    EXPECT_FALSE(stations[1].overflowed);
    EXPECT_TRUE(service->RetryHeld());
    EXPECT_EQ(service->GetStations()[0].held, 0u);
}

TEST_F(TcpEvents, WithoutAnEventPortTheServiceSaysSoAndIsNotMade) {
    Load("127.0.0.1|1|2\n");
    testing::internal::CaptureStdout();
    CMOStatus status;
    // Built directly, because the Service helper would fill in a port and expect success. Output
    // is captured beforehand since the constructor prints the notice. The test relies on the
    // host's service database having no mxevt entry.
    CAsyncEventService service(list_.get(), status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unable to find service mxevt for Asynchronous Event Service in the Network Service "
              "File or Database.  \nMessages for Asynchronous Event Service will not be "
              "generated.\n");
    EXPECT_EQ(status.GetCategory(), MOCategory::kResource);
}

TEST_F(TcpEvents, AStationThatNeverAnswersDelaysNoOther) {
    // A station at 127.0.0.9 whose accept queue is full: connects to it hang until they time out.
    const int dead = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    // The service uses one port for all stations, so this one needs the listener's port at another
    // loopback address.
    at.sin_port = htons(listener_.Port());
    ::inet_pton(AF_INET, "127.0.0.9", &at.sin_addr);
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(dead, 0), 0);
    std::vector<int> filling;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, so that the test itself does not hang on the connects that no longer fit
        // into the queue.
        filling.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ::connect(filling.back(), reinterpret_cast<sockaddr*>(&at), sizeof at);
    }
    // The dead station comes first in the list, so a service that handled stations one after
    // another would hang before reaching the listener.
    Load("127.0.0.9|1|2\n127.0.0.1|1|2\n");
    AsyncEventSettings settings;
    settings.timeoutMs = 120'000;  // longer than the wait below: only its own queue may wait
    std::unique_ptr<CAsyncEventService> service = Service(settings);
    std::unique_ptr<CMOThread> thread = CMOThread::Create(service.get());
    ASSERT_EQ(thread->Start(), CMOThread::kStarted);
    for (int i = 0; i < 5; ++i) {
        service->QueueEvent(Event(EventType::kVirtualDisk, i % 2 == 0
                                                               ? EventState::kProblemBegins
                                                               : EventState::kProblemCleared));
    }
    EXPECT_TRUE(listener_.WaitForMessages(5)) << listener_.Messages().size() << " arrived";
    // Stopping ends the hanging connect too.
    thread->Stop();
    service->RequestStop();
    thread->Wait();
    service.reset();
    // The sockets stay open until the service is gone. Closing them earlier could end the hanging
    // connect, and the test would no longer show that stopping does it.
    for (const int fd : filling) {
        ::close(fd);
    }
    ::close(dead);
}

}  // namespace
