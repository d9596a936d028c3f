// The host document: its label from the launcher's title text, the WinSock texts, the messages
// of failed lookups, the host taken from an opened "path", and the controller switch hint.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "applet/HostResolver.h"
#include "applet/QUORINDoc.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "tests/applet/ConnectionFixture.h"

namespace {

// Keeps the hints in the order they arrive, so a test can check both their values and how many
// times the view was told.
class RecordingView : public CDocumentView {
  public:
    void OnUpdate(int hint) override { hints.push_back(hint); }
    std::vector<int> hints;
};

}  // namespace

// The label is taken from the text after "for ", split at commas. A single part is the label
// itself; with more, it is the last but one: "a,b" gives a, "a, b, c" gives b with its leading
// space, and "a,b,c,d" gives c. Without "for " the fallback h is used, but a title that ends right
// after it gives an empty label and not the fallback.
TEST(HostDocument, SystemLabelFromTitleText) {
    const struct {
        const char* title;
        const char* label;
    } cases[] = {
        {"", "h"},
        {"Storage Window", "h"},
        {"Storage for x", "x"},
        {"Storage for a,b", "a"},
        {"Storage for a, b, c", " b"},
        {"for a,b,c,d", "c"},
        {"Storage for ", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemLabelFromTitle(c.title, "h"), c.label) << c.title;
    }
}

// Codes without a text of their own are reported in hexadecimal with capital digits and no
// padding: 10061 is 0x274D, and 0 is 0x0.
TEST(HostDocument, WinsockErrorTexts) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {10004, "A blocking call was cancelled."},
        {10014,
         "The address parameter is not a valid part of the user address space, or the length "
         "parameter is too small."},
        {10036,
         "A blocking Winsock call is in progress, or the service provider is still processing a "
         "callback function."},
        {10047, "A request for an unsupported type has been made."},
        {10050, "The network appears to be down."},
        {10093, "Winsock is not initialized."},
        {11001, "Host system not found."},
        {11002, "Non-authoritative host system not found, or server failed."},
        {11003, "A non-recoverable error occurred."},
        {11004, "Valid name, no data record of requested type."},
        {10061, "Unknown error 0x274D was detected."},
        {0, "Unknown error 0x0 was detected."},
    };
    for (const auto& c : cases) {
        std::string text;
        WinsockErrorText(c.code, text);
        EXPECT_EQ(text, c.text) << c.code;
    }
}

TEST(HostDocument, FailedLookupsShowTheirMessageAndAnswerFalse) {
    struct Case {
        std::string host;
        int nameError;
        int addressError;
        std::string address;
        QString text;
    };
    // Each row stops the lookup at a different step. A name goes straight to gethostbyname. A
    // dotted address first goes through gethostbyaddr, and the name found there, localhost, is
    // then looked up in turn, so the third row fails on the second lookup although the first
    // succeeded. In the last row both lookups work and only the address text is empty.
    const Case cases[] = {
        {"nowhere", 11001, 0, "127.0.0.1",
         "Unable to connect, call to gethostbyname failed: Host system not found."},
        {"10.1.2.3", 0, 11004, "127.0.0.1",
         "Unable to connect, call to gethostbyaddr failed: Valid name, no data record of "
         "requested type."},
        {"10.1.2.3", 11002, 0, "127.0.0.1",
         "Unable to connect, failed to resolve address for system localhost (name acquired by "
         "gethostbyaddr) via gethostbyname: Non-authoritative host system not found, or server "
         "failed."},
        {"named", 0, 0, "",
         "Unable to connect, a call to inet_ntoa returned NULL, failed to retrieve remote system "
         "IP address."},
    };
    for (const Case& c : cases) {
        gui::RecordingMessageBoxService boxes;
        // The resolver is set up before it is moved into the document, which owns it from then on;
        // the local pointer is null after the move.
        auto resolver = std::make_unique<FixedResolver>();
        resolver->nameError = c.nameError;
        resolver->addressError = c.addressError;
        resolver->addressText = c.address;
        CQUORINDoc document(std::move(resolver));
        EXPECT_FALSE(document.SetupCommunications(0, c.host, "", c.host, {}, {}, 0, 0, 0, 0));
        // One failure gives one box: later steps must not run and add messages of their own.
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_EQ(boxes.shown[0].text, c.text);
        EXPECT_EQ(boxes.shown[0].icon, gui::MessageIcon::Exclamation);
        // A setup that failed does not count as a launcher run.
        EXPECT_FALSE(document.IsLauncherRun());
    }
}

TEST(HostDocument, DottedAddressesAreStrict) {
    EXPECT_TRUE(IsDottedAddress("127.0.0.1"));
    // Classic parsers such as inet_aton accept short forms like 1.2. Here all four parts are
    // required, and a trailing character makes the text a host name.
    EXPECT_FALSE(IsDottedAddress("1.2"));
    EXPECT_FALSE(IsDottedAddress("127.0.0.1x"));
    EXPECT_FALSE(IsDottedAddress("host-a"));
}

TEST(HostDocument, OpenedPathGivesTheHostAfterTheLastBackslash) {
    gui::RecordingMessageBoxService boxes;
    CQUORINDoc document(std::make_unique<FixedResolver>());
    // The escaped literal is a\b\host, so only host is looked up. The title keeps that text as it
    // was given, while the host name and the label carry the name the resolver returned.
    EXPECT_TRUE(document.OnOpenDocument("a\\b\\host"));
    EXPECT_EQ(document.GetHostName(), "localhost");
    EXPECT_EQ(document.GetHostAddress(), "127.0.0.1");
    EXPECT_EQ(document.GetControllerName(), "");
    EXPECT_EQ(document.GetTitle(), QStringLiteral("host"));
    EXPECT_EQ(document.GetSystemLabel(), "localhost");
    EXPECT_TRUE(boxes.shown.isEmpty());
    // The document is set up once.
    EXPECT_FALSE(document.SetupCommunications(0, "other", "", "", {}, {}, 0, 0, 0, 0));
}

TEST(HostDocument, ControllerSwitchStoresTheNameAndTellsTheViewsOnce) {
    CQUORINDoc document(std::make_unique<FixedResolver>());
    RecordingView view;
    document.AddView(&view);
    document.SetControllerName("x");
    EXPECT_EQ(document.GetControllerName(), "x");
    // Comparing the whole vector checks the hint's value and also that it was sent once.
    EXPECT_EQ(view.hints, (std::vector<int>{CQUORINDoc::kHintControllerChanged}));
    // The document works with a plain pointer to the view. After removal the connect hint below
    // must not arrive, so the count stays at 1.
    document.RemoveView(&view);
    document.UpdateAllViews(CQUORINDoc::kHintConnect);
    EXPECT_EQ(view.hints.size(), 1u);
}
