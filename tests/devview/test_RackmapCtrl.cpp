/*
 * Tests the control from inside the program, both with a real window and without one. Windowless
 * tests call the handlers for size, scrolling, mouse and drawing directly; the others send Qt
 * events to a shown window and read what reaches an EventRecorder. Both kinds load pictures
 * through the dispatch property, as a container does. Order matters in many tests: a click is
 * placed by the origin of the last drawing, so a repaint comes first, and a resize reaches the
 * scroll bars only once the loaded picture has been painted.
 */
#include "devview/RackmapCtrl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include "EventRecorder.h"
#include "PictureFileBuilder.h"
#include "devview/RackmapIds.h"
#include "devview/RackmapWindow.h"

using namespace component;
using B = PictureFileBuilder;

namespace {

// The control is reference counted, so the smart pointer gives back its one reference through
// Release instead of deleting the object.
struct ReleaseControl {
    void operator()(CRackmapCtrl* c) const { c->Release(); }
};
using ControlPtr = std::unique_ptr<CRackmapCtrl, ReleaseControl>;

// A picture of width x 20 whose bitmap is otherwise that of the default builder.
B WidePicture(int width) {
    // Copies the default bitmap row by row into the left part of a wider white one. Components and
    // items keep their coordinates, so they stay valid. The width must be at least that of the
    // default bitmap, or the end of each row would spill into the next.
    B b;
    B wide;
    wide.width = width;
    wide.pixels.assign(static_cast<std::size_t>(width * wide.height), B::kWhite);
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            wide.pixels[static_cast<std::size_t>(y * width + x)] =
                b.pixels[static_cast<std::size_t>(y * b.width + x)];
        }
    }
    // Draws the left edge black over the full height, so tests can find where the picture begins.
    wide.Rect(0, 0, 1, 20, B::kBlack);
    // The picture's own rectangle is widened too; the bitmap alone would leave the picture 40
    // wide.
    wide.picture.w = static_cast<std::uint16_t>(width);
    return wide;
}

// The host widget is a member while the controls are locals of the tests, so a control is released
// before the widget that holds its window is destroyed.
class RackmapCtrlTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString Write(const B& b, const QString& name = "p.bpv") {
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(b.WriteTo(path));
        return path;
    }
    // A control with a window of w x h inside a shown host widget.
    ControlPtr Shown(int w, int h) {
        // The host is 20 pixels larger each way, so the whole window lies inside it. Waiting for
        // exposure lets the first display happen before a test sends input.
        ControlPtr c(new CRackmapCtrl);
        host_ = std::make_unique<QWidget>();
        host_->resize(w + 20, h + 20);
        EXPECT_EQ(c->CreateControlWindow(host_.get(), Rect{0, 0, w, h}, 1004), S_OK);
        host_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
        return c;
    }
    // A scroll area receives mouse input on its viewport, so clicks go there and not to the
    // window.
    static QWidget* Viewport(CRackmapCtrl* c) { return c->Window()->viewport(); }
    static QImage Paint(CRackmapCtrl* c, int w, int h) {
        QImage image(w, h, QImage::Format_RGB32);
        // Red is a colour the control does not use when empty, so a spot it fails to paint does
        // not pass for its white background.
        image.fill(Qt::red);
        QPainter painter(&image);
        c->OnDraw(painter, image.rect());
        return image;
    }
    // Invokes a method and checks the result code, which a test can set to the failure it expects.
    // The answer is returned in either case.
    static CVariant Call(CRackmapCtrl* c, DISPID id, std::vector<CVariant> args,
                         HRESULT expected = S_OK) {
        CVariant result;
        EXPECT_EQ(c->Invoke(id, DISPATCH_METHOD, args, &result), expected) << "dispid " << id;
        return result;
    }
    static std::int32_t Long(const CVariant& v) {
        // A value that no test expects, so an answer left unconverted cannot pass for a real one
        // such as -1.
        std::int32_t out = -12345;
        EXPECT_TRUE(v.ToI4(&out));
        return out;
    }
    // Sets the path the way a container does, as a property put with no result. This also loads
    // the picture.
    static void Put(CRackmapCtrl* c, const QString& path) {
        CVariant args[] = {CVariant::String(path.toStdString())};
        EXPECT_EQ(c->Invoke(rackmap::DISPID_CONFIGURATIONFILE, DISPATCH_PROPERTYPUT, args, nullptr),
                  S_OK);
    }

    QTemporaryDir dir_;
    std::unique_ptr<QWidget> host_;
};

TEST_F(RackmapCtrlTest, UnloadedControlShowsWhiteAndTheSunkenFrameOnly) {
    ControlPtr c(new CRackmapCtrl);
    const QImage img = Paint(c.get(), 100, 50);
    // The frame covers 99 x 49 of the 100 x 50 area. Two black lines run along the top and left,
    // one grey line along column 98 and row 48, and the last column and row stay white.
    const struct {
        int x, y;
        QRgb colour;
    } pixels[] = {
        {0, 0, qRgb(0, 0, 0)},        {98, 0, qRgb(0, 0, 0)},        {0, 48, qRgb(0, 0, 0)},
        {99, 0, qRgb(255, 255, 255)}, {0, 49, qRgb(255, 255, 255)},  {99, 49, qRgb(255, 255, 255)},
        {1, 1, qRgb(0, 0, 0)},        {97, 1, qRgb(0, 0, 0)},        {1, 47, qRgb(0, 0, 0)},
        {98, 1, qRgb(192, 192, 192)}, {1, 48, qRgb(192, 192, 192)},  {98, 48, qRgb(192, 192, 192)},
        {2, 2, qRgb(255, 255, 255)},  {50, 25, qRgb(255, 255, 255)}, {97, 47, qRgb(255, 255, 255)},
    };
    for (const auto& p : pixels) {
        EXPECT_EQ(img.pixel(p.x, p.y), p.colour) << p.x << "," << p.y;
    }
    EventRecorder sink;
    c->Advise(&sink);
    // Walks across the whole width: with no items there is nothing to report, wherever the button
    // goes down.
    for (int x = 0; x < 100; x += 7) {
        c->OnMouseEvent(rackmap::EVENT_LMOUSEBUTTON, x, 20, 0);
    }
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(Long(Call(c.get(), rackmap::DISPID_GETITEMSTATE, {CVariant::I4(0x10000)})), -1);
    EXPECT_EQ(Long(Call(c.get(), rackmap::DISPID_GETITEMSTATUS, {CVariant::I4(0x10000)})), -1);
    c->Unadvise(&sink);
}

TEST_F(RackmapCtrlTest, NarrowPictureIsCentredWhateverTheOffset) {
    ControlPtr c(new CRackmapCtrl);
    // No window is made, so the client size is given to the handler directly.
    c->OnSize(300, 60);
    Put(c.get(), Write(WidePicture(200)));
    EXPECT_EQ(c->PictureSize(), QSize(200, 20));
    // The offset is stored even though the picture fits and has no need to scroll. The drawing
    // below ignores it and centres.
    c->OnHScroll(CRackmapCtrl::SB_THUMBTRACK, 37);
    EXPECT_EQ(c->HorizontalOffset(), -37);
    const QImage img = Paint(c.get(), 300, 60);
    // (300 - 200) / 2 = 50 across and (60 - 20) / 2 = 20 down, so row 30 runs through the picture
    // and column 50 is its black edge.
    EXPECT_EQ(img.pixel(50, 30), qRgb(0, 0, 0)) << "left edge of the picture";
    EXPECT_EQ(img.pixel(49, 30), qRgb(255, 255, 255));
    EXPECT_EQ(c->Picture().DrawOrigin(), QPoint(50, 20));
}

TEST_F(RackmapCtrlTest, ClickOnAnExactPixelFiresOneEventWithTheItem) {
    ControlPtr c = Shown(300, 100);
    Put(c.get(), Write(B()));
    // A state other than 0, so the state in the event can be told from a default.
    Call(c.get(), rackmap::DISPID_SETITEMSTATE, {CVariant::I4(0x10100), CVariant::I4(1)});
    // repaint draws at once, and the drawing fixes the origin used to place the clicks: (300 - 40)
    // / 2 = 130 and (100 - 20) / 2 = 40.
    Viewport(c.get())->repaint();
    ASSERT_EQ(c->Picture().DrawOrigin(), QPoint(130, 40));
    EventRecorder sink;
    c->Advise(&sink);

    // Item 0x10100 covers (140, 42) to (146, 47), right and bottom edges outside.
    QTest::mouseClick(Viewport(c.get()), Qt::LeftButton, Qt::ShiftModifier, QPoint(140, 42));
    ASSERT_EQ(sink.Clicks().size(), 1u);
    const EventRecorder::Event e = sink.Clicks()[0];
    EXPECT_EQ(e.id, rackmap::EVENT_LMOUSEBUTTON);
    // A click event carries the item, its component, its state, x, y and the key flags, in this
    // order.
    EXPECT_EQ(e.Long(0), 0x10100);
    EXPECT_EQ(e.Long(1), 0x10000);
    EXPECT_EQ(e.Long(2), 1);
    EXPECT_EQ(e.Long(3), 140);
    EXPECT_EQ(e.Long(4), 42);
    EXPECT_EQ(e.Long(5), MK_SHIFT);

    sink.events.clear();
    // Three points lie just off the item: 140 + 6 = 146 and 42 + 5 = 47 are its excluded edges,
    // and 139 is the column before it. The last point is outside the picture.
    for (QPoint outside : {QPoint(146, 42), QPoint(140, 47), QPoint(139, 42), QPoint(5, 5)}) {
        QTest::mouseClick(Viewport(c.get()), Qt::LeftButton, Qt::NoModifier, outside);
        QTest::mouseClick(Viewport(c.get()), Qt::RightButton, Qt::NoModifier, outside);
    }
    EXPECT_TRUE(sink.Clicks().empty());

    const struct {
        Qt::MouseButton button;
        DISPID event;
    } buttons[] = {{Qt::MiddleButton, rackmap::EVENT_MMOUSEBUTTON},
                   {Qt::RightButton, rackmap::EVENT_RMOUSEBUTTON}};
    for (const auto& b : buttons) {
        sink.events.clear();
        // (145, 46) is the last pixel inside the item, the opposite corner to the first click.
        QTest::mouseClick(Viewport(c.get()), b.button, Qt::ControlModifier, QPoint(145, 46));
        ASSERT_EQ(sink.Clicks().size(), 1u);
        EXPECT_EQ(sink.Clicks()[0].id, b.event);
        EXPECT_EQ(sink.Clicks()[0].Long(5), MK_CONTROL);
    }
    sink.events.clear();
    QTest::mouseDClick(Viewport(c.get()), Qt::LeftButton, Qt::NoModifier, QPoint(141, 43));
    const auto clicks = sink.Clicks();
    // Qt's test helper sends ordinary presses along with the double click, so only the
    // double-click events are counted.
    EXPECT_EQ(std::count_if(clicks.begin(), clicks.end(),
                            [](const auto& e) { return e.id == rackmap::EVENT_LMOUSEDBLCLICK; }),
              1);
    sink.events.clear();
    // Less the origin this is (3, 3), inside the item that starts at (2, 2). One move gives one
    // event.
    QTest::mouseMove(Viewport(c.get()), QPoint(133, 43));
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].id, rackmap::EVENT_MMOVE);
    EXPECT_EQ(sink.events[0].Long(0), 0x10000);
    c->Unadvise(&sink);
}

TEST_F(RackmapCtrlTest, KeyUpCarriesTheKeyCodeByReference) {
    ControlPtr c = Shown(100, 50);
    EventRecorder sink;
    c->Advise(&sink);
    // Keys go to the window, whereas mouse input goes to its viewport.
    QTest::keyRelease(c->Window(), Qt::Key_A, Qt::ShiftModifier | Qt::ControlModifier);
    ASSERT_FALSE(sink.events.empty());
    EXPECT_EQ(sink.events[0].id, DISPID_KEYUP);
    // The code travels by reference so that the sink can change it for the control to read back.
    EXPECT_EQ(sink.events[0].types.at(0), VT_BYREF | VT_I2);
    EXPECT_EQ(sink.events[0].Long(0), 0x41);
    EXPECT_EQ(sink.events[0].Long(1), SHIFT_MASK | CTRL_MASK);
    // The answer tells whether the key is to be handled further: true while the code is left as it
    // was, false once a sink has set it to zero.
    EXPECT_TRUE(c->OnKeyUp(0x41, 0));
    sink.clearKeyCode = true;
    EXPECT_FALSE(c->OnKeyUp(0x41, 0)) << "a sink that clears the key code stops the key";
    // Qt numbers its keys differently from the virtual key codes, so function and arrow keys need
    // translating: F5 is 0x74 and the left arrow 0x25.
    EXPECT_EQ(CRackmapCtrl::VirtualKey(Qt::Key_F5), 0x74);
    EXPECT_EQ(CRackmapCtrl::VirtualKey(Qt::Key_Left), 0x25);
    EXPECT_EQ(CRackmapCtrl::MouseFlags(Qt::LeftButton | Qt::MiddleButton | Qt::RightButton,
                                       Qt::ShiftModifier | Qt::ControlModifier),
              MK_LBUTTON | MK_MBUTTON | MK_RBUTTON | MK_SHIFT | MK_CONTROL);
    c->Unadvise(&sink);
}

TEST_F(RackmapCtrlTest, DispatchMembersByIdAndName) {
    ControlPtr c(new CRackmapCtrl);
    // The palette can be asked for before any picture is loaded and then has no colours, just the
    // 8 fixed bytes.
    EXPECT_EQ(c->GetPalette2(), std::vector<std::uint8_t>({0x00, 0x03, 0, 0, 0, 0, 0, 0}));
    Put(c.get(), Write(B()));
    const CVariant palette = Call(c.get(), rackmap::DISPID_GETPALETTE2, {});
    ASSERT_NE(palette.ByteArray(), nullptr);
    EXPECT_EQ(*palette.ByteArray(),
              std::vector<std::uint8_t>({0x00, 0x03, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0,
                                         0,    0,    0,    0xFF, 0,    0,    0,    0, 0xFF, 0,
                                         0,    0,    0,    0,    0,    0,    0,    0}));

    Call(c.get(), rackmap::DISPID_SETCOMPONENT,
         {CVariant::I4(0x10000), CVariant::I4(0x10001), CVariant::I4(2)});
    EXPECT_EQ(Long(Call(c.get(), rackmap::DISPID_GETITEMSTATUS, {CVariant::I4(0x10000)})), 0x10001);
    // A 16-bit number is accepted where a 32-bit one is declared. The call succeeds, and -1 only
    // says that there is no item 0.
    EXPECT_EQ(Long(Call(c.get(), rackmap::DISPID_GETITEMSTATE, {CVariant::I2(0)})), -1);
    Call(c.get(), rackmap::DISPID_SETITEMSTATE, {CVariant::I4(0x10000), CVariant::I4(0)});
    // Setting the state leaves the component as it was.
    EXPECT_EQ(Long(Call(c.get(), rackmap::DISPID_GETITEMSTATUS, {CVariant::I4(0x10000)})), 0x10001);
    Call(c.get(), rackmap::DISPID_SETITEMSTATUS, {CVariant::I4(0x10000), CVariant::I4(0x10000)});
    EXPECT_EQ(Long(Call(c.get(), rackmap::DISPID_GETITEMSTATE, {CVariant::I4(0x10000)})), 0);
    Call(c.get(), rackmap::DISPID_SETITEMSTATE, {CVariant::I4(0x10000), CVariant::I4(7)});
    Call(c.get(), rackmap::DISPID_SETITEMSTATUS, {CVariant::I4(0x10000), CVariant::I4(0x10001)});
    // Clearing puts back the default component but keeps the state, so 7 is still there
    // afterwards.
    Call(c.get(), rackmap::DISPID_CLEARCONFIGURATION, {});
    EXPECT_EQ(Long(Call(c.get(), rackmap::DISPID_GETITEMSTATUS, {CVariant::I4(0x10000)})), 0x10000);
    EXPECT_EQ(Long(Call(c.get(), rackmap::DISPID_GETITEMSTATE, {CVariant::I4(0x10000)})), 7);
    // Setting the state of an unknown item succeeds as a call but adds nothing.
    Call(c.get(), rackmap::DISPID_SETITEMSTATE, {CVariant::I4(0x77777), CVariant::I4(1)});
    EXPECT_EQ(Long(Call(c.get(), rackmap::DISPID_GETITEMSTATE, {CVariant::I4(0x77777)})), -1);
    Call(c.get(), rackmap::DISPID_SELECTPALETTE, {CVariant::Bool(true)});

    // Arguments are checked strictly: text that looks like a number is no number, and a number is
    // no boolean. A wrong count is reported as such, and so is an id that names no member.
    const struct {
        DISPID id;
        std::vector<CVariant> args;
        HRESULT expected;
    } bad[] = {
        {42, {}, DISP_E_MEMBERNOTFOUND},
        {rackmap::DISPID_SETCOMPONENT, {CVariant::I4(1), CVariant::I4(2)}, DISP_E_BADPARAMCOUNT},
        {rackmap::DISPID_GETITEMSTATE, {CVariant::String("0x10000")}, DISP_E_TYPEMISMATCH},
        {rackmap::DISPID_SELECTPALETTE, {CVariant::I4(1)}, DISP_E_TYPEMISMATCH},
        {rackmap::DISPID_CLEARCONFIGURATION, {CVariant::I4(1)}, DISP_E_BADPARAMCOUNT},
    };
    for (const auto& b : bad) {
        Call(c.get(), b.id, b.args, b.expected);
    }
    CVariant notAPath[] = {CVariant::I4(3)};
    EXPECT_EQ(c->Invoke(rackmap::DISPID_CONFIGURATIONFILE, DISPATCH_PROPERTYPUT, notAPath, nullptr),
              DISP_E_TYPEMISMATCH);
    // The refused put must leave the path alone, so reading it back still gives the file set at
    // the start.
    CVariant path;
    EXPECT_EQ(c->Invoke(rackmap::DISPID_CONFIGURATIONFILE, DISPATCH_PROPERTYGET, {}, &path), S_OK);
    std::string text;
    EXPECT_TRUE(path.ToString(&text));
    EXPECT_EQ(QString::fromStdString(text), dir_.filePath("p.bpv"));

    DISPID id = 0;
    EXPECT_EQ(c->GetIdOfName("ClearConfiguration", &id), S_OK);
    EXPECT_EQ(id, rackmap::DISPID_CLEARCONFIGURATION);
    // An unknown name gives the same code as an unknown id in Invoke.
    EXPECT_EQ(c->GetIdOfName("Nothing", &id), DISP_E_MEMBERNOTFOUND);
}

TEST_F(RackmapCtrlTest, SettingTheSamePathAgainReloadsTheFile) {
    ControlPtr c(new CRackmapCtrl);
    const QString path = Write(B());
    Put(c.get(), path);
    EXPECT_EQ(c->PictureSize(), QSize(40, 20));
    // The new file has the same path but a width of 60, so the size can change only if the put
    // reads the file again without comparing paths.
    Write(WidePicture(60));
    Put(c.get(), path);
    EXPECT_EQ(c->PictureSize(), QSize(60, 20));
}

TEST_F(RackmapCtrlTest, PageAndLineScrollingFollowTheirSteps) {
    ControlPtr c(new CRackmapCtrl);
    c->OnSize(30, 40);
    Put(c.get(), Write(WidePicture(100)));
    // Paints once before scrolling, since the control follows later sizes only after the loaded
    // picture has been drawn; the resize at the end depends on it.
    Paint(c.get(), 30, 40);
    // The maximum is the picture's width and the page the client's, so the furthest position is
    // 100 - 30 = 70.
    EXPECT_EQ(c->HorizontalBar().max, 100);
    EXPECT_EQ(c->HorizontalBar().page, 30);
    // A page step is 20 although 30 pixels are visible, and a line step is 1. Going down gives 20,
    // 21, 41, 61 and then 70, because 81 is past the limit. Page up from 12 stops at 0. The thumb
    // codes set the position outright; top, bottom and end of scroll change nothing.
    const struct {
        int code, thumb;
        int offset;
    } steps[] = {
        {CRackmapCtrl::SB_LINEUP, 0, 0},  // at the start already
        {CRackmapCtrl::SB_PAGEDOWN, 0, -20},       {CRackmapCtrl::SB_LINEDOWN, 0, -21},
        {CRackmapCtrl::SB_PAGEDOWN, 0, -41},       {CRackmapCtrl::SB_PAGEDOWN, 0, -61},
        {CRackmapCtrl::SB_PAGEDOWN, 0, -70},  // stops at maximum - page
        {CRackmapCtrl::SB_PAGEDOWN, 0, -70},       {CRackmapCtrl::SB_LINEDOWN, 0, -70},
        {CRackmapCtrl::SB_LINEUP, 0, -69},         {CRackmapCtrl::SB_PAGEUP, 0, -49},
        {CRackmapCtrl::SB_THUMBTRACK, 12, -12},    {CRackmapCtrl::SB_PAGEUP, 0, 0},
        {CRackmapCtrl::SB_THUMBPOSITION, 33, -33}, {CRackmapCtrl::SB_TOP, 0, -33},
        {CRackmapCtrl::SB_BOTTOM, 0, -33},         {CRackmapCtrl::SB_ENDSCROLL, 0, -33},
    };
    for (const auto& s : steps) {
        c->OnHScroll(s.code, s.thumb);
        EXPECT_EQ(c->HorizontalOffset(), s.offset) << "code " << s.code;
        // The bar counts up from 0 while the drawing offset is its negative.
        EXPECT_EQ(c->HorizontalBar().pos, -s.offset);
    }
    Paint(c.get(), 30, 40);
    EXPECT_EQ(c->Picture().DrawOrigin().x(), -33) << "a wide picture is drawn at the offset";

    // The vertical bar: the picture is shorter than the client, so only the thumb moves it.
    c->OnVScroll(CRackmapCtrl::SB_LINEDOWN, 0);
    // 20 rows of picture fit into 40 rows of client, so a line step has nowhere to go.
    EXPECT_EQ(c->VerticalOffset(), 0);
    // Now 20 rows meet a client of 10, and the same step moves the picture by one.
    c->OnSize(50, 10);
    EXPECT_EQ(c->HorizontalBar().page, 50);
    c->OnVScroll(CRackmapCtrl::SB_LINEDOWN, 0);
    EXPECT_EQ(c->VerticalOffset(), -1);
}

TEST_F(RackmapCtrlTest, ResizeBeforeTheFirstPaintLeavesTheBarsAlone) {
    ControlPtr c(new CRackmapCtrl);
    c->OnSize(30, 40);
    Put(c.get(), Write(WidePicture(100)));
    // The picture is loaded but not yet painted, so this size is not taken over and the page stays
    // at 30.
    c->OnSize(80, 40);
    EXPECT_EQ(c->HorizontalBar().page, 30);
    // After this drawing the next resize counts, and the page becomes 90.
    Paint(c.get(), 80, 40);
    c->OnSize(90, 40);
    EXPECT_EQ(c->HorizontalBar().page, 90);
}

// A window made in a hidden host with a size of its making, given its place before it first
// shows, as the storage window does: the picture loaded meanwhile fits the place, so the first
// display has no scroll bars.
TEST_F(RackmapCtrlTest, PictureThatFitsThePlaceShowsWithoutScrollBarsFromTheFirstDisplay) {
    ControlPtr c(new CRackmapCtrl);
    host_ = std::make_unique<QWidget>();
    host_->resize(100, 60);
    ASSERT_EQ(c->CreateControlWindow(host_.get(), Rect{0, 0, 100, 60}, 1004), S_OK);
    // At this moment the window is 100 wide and the picture 150, so bars would be needed if the
    // present size were used.
    Put(c.get(), Write(WidePicture(150)));
    // The final place is 200 x 80, large enough for 150 x 20. The bars must be judged by this size
    // and not by the one the window was made with.
    c->Window()->setGeometry(0, 0, 200, 80);
    host_->resize(220, 100);
    host_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
    QApplication::processEvents();
    EXPECT_FALSE(c->Window()->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(c->Window()->verticalScrollBar()->isVisible());
    // The page is the full width of the place, so no room was taken by a vertical bar.
    EXPECT_EQ(c->HorizontalBar().page, 200);
}

TEST_F(RackmapCtrlTest, WindowScrollBarsDriveTheOffsets) {
    ControlPtr c = Shown(60, 60);
    Put(c.get(), Write(WidePicture(200)));
    QScrollBar* bar = c->Window()->horizontalScrollBar();
    // Lets pending layout work finish, so the bar has been shown before its state is read.
    QApplication::processEvents();
    ASSERT_TRUE(bar->isVisible());
    // Acts as a user would on the real bar. The action must reach the control's own scrolling,
    // which moves by 20 and not by the width seen.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(c->HorizontalOffset(), -20);
    EXPECT_EQ(bar->value(), 20);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(c->HorizontalOffset(), -21);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    // Going to the end is ignored, as the bottom code is in the direct calls. The bar must then be
    // put back to 21, or it would show a place the picture is not at.
    EXPECT_EQ(c->HorizontalOffset(), -21);
    EXPECT_EQ(bar->value(), 21);
    Viewport(c.get())->repaint();
    EXPECT_EQ(c->Picture().DrawOrigin().x(), -21);
}

TEST_F(RackmapCtrlTest, RejectedBitmapShowsTheErrorBoxAndDrawsNothing) {
    ControlPtr c = Shown(100, 60);
    B b;
    b.bitCount = 4;
    QString title, text;
    QTimer timer;
    // The error box is modal and holds up the Put below until it is closed, so something has to
    // answer it from inside its event loop. The timer looks for it every 10 ms, reads it and
    // accepts it; ticks without a message box do nothing.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            box->accept();
        }
    });
    timer.start(10);
    Put(c.get(), Write(b));
    timer.stop();
    EXPECT_EQ(title, "ZEMA Error");
    EXPECT_EQ(text, "Error");
    // The failure value, not the size of an earlier picture.
    EXPECT_EQ(c->PictureSize(), QSize(1, 0));
    const QImage img = Paint(c.get(), 100, 60);
    EXPECT_EQ(img.pixel(50, 30), qRgb(255, 255, 255));
}

TEST_F(RackmapCtrlTest, PersistedPropertiesSetOnlyThePath) {
    ControlPtr c(new CRackmapCtrl);
    Put(c.get(), Write(B()));
    std::vector<std::uint8_t> saved;
    ASSERT_EQ(c->SaveProperties(&saved), S_OK);
    // The saved data begins with four bytes of version; the number in the third of them is what
    // the altered copy below changes.
    EXPECT_EQ(std::vector<std::uint8_t>(saved.begin(), saved.begin() + 4),
              std::vector<std::uint8_t>({0x00, 0x00, 0x01, 0x00}));

    ControlPtr copy(new CRackmapCtrl);
    ASSERT_EQ(copy->LoadProperties(saved), S_OK);
    EXPECT_EQ(copy->GetConfigurationFile(), c->GetConfigurationFile());
    // QSize(0, 0) means that no load was tried, while a failed one would give QSize(1, 0).
    EXPECT_EQ(copy->PictureSize(), QSize(0, 0)) << "loading properties loads no picture";
    EXPECT_EQ(copy->GetItemState(0x10000), -1);

    std::vector<std::uint8_t> wrongVersion = saved;
    wrongVersion[2] = 2;
    std::vector<std::uint8_t> longer = saved;
    // Byte 4 belongs to the length of the path, so adding 1 promises one byte more than the data
    // holds.
    longer[4] += 1;
    // Nothing at all, data too short to be complete, another version and a length past the end are
    // all refused.
    for (const auto& bad :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(7, 0), wrongVersion, longer}) {
        EXPECT_EQ(copy->LoadProperties(bad), E_INVALIDARG);
    }
    // A refused load must not touch the path, so the one from the good load remains.
    EXPECT_EQ(copy->GetConfigurationFile(), c->GetConfigurationFile());
}

TEST_F(RackmapCtrlTest, PropertiesVerbEditsTheConfigurationFile) {
    ControlPtr c = Shown(100, 60);
    Put(c.get(), Write(B(), "a.bpv"));
    const QString other = Write(WidePicture(60), "b.bpv");
    // The call returns while the dialog is still open, which is why the test can look it up and
    // fill it in afterwards.
    ASSERT_EQ(c->DoVerb(OLEIVERB_PROPERTIES), S_OK);
    QDialog* dialog = c->Window()->findChild<QDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The page names its edit field with this number, and the test finds it by that object name.
    auto* edit = dialog->findChild<QLineEdit*>("201");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), dir_.filePath("a.bpv"));
    edit->setText(other);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    // OK hands the new path to the control, which loads the file at once: the size changes from 40
    // to 60 wide.
    EXPECT_EQ(c->GetConfigurationFile(), other);
    EXPECT_EQ(c->PictureSize(), QSize(60, 20));
    QApplication::processEvents();  // the frame goes, then its page
    QApplication::processEvents();
    EXPECT_EQ(c->Window()->findChild<QDialog*>(), nullptr);
}

TEST_F(RackmapCtrlTest, ReleasingTheControlInsideItsOwnEventIsSafe) {
    // Takes the reference out of the smart pointer, because the sink will release it and a second
    // release must not follow.
    CRackmapCtrl* c = Shown(300, 100).release();
    Put(c, Write(B()));
    // Draws now so that the click below lands on an item; a click beside one would fire no click
    // event.
    Viewport(c)->repaint();
    struct Releaser final : IEventSink {
        CRackmapCtrl* control;
        void OnEvent(DISPID, std::span<CVariant>) override {
            if (control != nullptr) {
                // The sink withdraws while the control surely still exists, since the release
                // after it may give up the last reference.
                control->Unadvise(this);
                // The member is set to null before Release runs, so another event arriving during
                // or after it finds nothing to release.
                std::exchange(control, nullptr)->Release();
            }
        }
    } sink;
    sink.control = c;
    c->Advise(&sink);
    QTest::mouseClick(Viewport(c), Qt::LeftButton, Qt::NoModifier, QPoint(140, 42));
    // Null shows that the event came and the control was released from within it, with the click
    // still being handled.
    EXPECT_EQ(sink.control, nullptr);
    // Runs the work left pending by the release while the host still exists.
    QApplication::processEvents();
}

}  // namespace
