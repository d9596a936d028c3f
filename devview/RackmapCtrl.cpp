/*
 * Exposes a CDevicePicture to a host as a reference-counted control with named members, events, a
 * saved path and an optional window. Host calls enter through Invoke, which checks and converts
 * the arguments, then change picture_ and request a repaint; sizes, scrolling, mouse and key input
 * enter through the On methods and may leave as events through Fire. Scroll ranges and offsets are
 * kept here and pushed to the window, so the control can be set up before a window exists. A sink
 * may release the control during an event, so Fire holds a reference while it runs.
 */
#include "devview/RackmapCtrl.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "devview/RackmapIds.h"
#include "devview/RackmapModule.h"
#include "devview/RackmapPropPage.h"
#include "devview/RackmapWindow.h"

using namespace component;

namespace {

struct Member {
    const char* name;
    DISPID id;
};
// Used in both directions: GetIdOfName looks up the name, and Invoke refuses a method whose id is
// not listed. A new method needs a row here and a case in Invoke; with the row alone, a call would
// succeed and do nothing.
constexpr std::array<Member, 9> kMembers = {{
    {"ConfigurationFile", rackmap::DISPID_CONFIGURATIONFILE},
    {"SetComponent", rackmap::DISPID_SETCOMPONENT},
    {"GetItemStatus", rackmap::DISPID_GETITEMSTATUS},
    {"GetItemState", rackmap::DISPID_GETITEMSTATE},
    {"SetItemState", rackmap::DISPID_SETITEMSTATE},
    {"SetItemStatus", rackmap::DISPID_SETITEMSTATUS},
    {"SelectPalette", rackmap::DISPID_SELECTPALETTE},
    {"GetPalette2", rackmap::DISPID_GETPALETTE2},
    {"ClearConfiguration", rackmap::DISPID_CLEARCONFIGURATION},
}};

// The 32-bit arguments of a method, checked for count and kind before anything changes.
HRESULT Longs(std::span<CVariant> args, std::size_t count, std::int32_t* out) {
    if (args.size() != count) {
        return DISP_E_BADPARAMCOUNT;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Values before a bad argument have already been written to out by then. That does no harm
        // in Invoke, which passes a local array and calls the method only on S_OK. The array must
        // have room for count values.
        if (!args[i].ToI4(&out[i])) {
            return DISP_E_TYPEMISMATCH;
        }
    }
    return S_OK;
}

// Low byte first whatever the machine, so 0x00010002 is stored as 02 00 01 00, and GetU32 reads it
// back the same way.
void PutU32(std::vector<std::uint8_t>* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}
std::uint32_t GetU32(std::span<const std::uint8_t> in, std::size_t at) {
    // The top byte is widened to unsigned before the shift, since 0x80 or more would otherwise
    // move into the sign bit of an int. Callers check that four bytes are there.
    return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) | (std::uint32_t{in[at + 3]} << 24);
}

// Persisted paths longer than this are not paths.
constexpr std::uint32_t kMaxPersistedPath = 16 * 1024;

}  // namespace

CRackmapCtrl::CRackmapCtrl() {
    // Balanced by the Unlock in the destructor, one for each control.
    CRackmapModule::Instance().Lock();
    // Capturing this is sound because picture_ is a member and goes with the control. window_ is
    // read when the error happens, so the box gets whatever window exists then. exec waits for the
    // user, so SetConfigurationFile does not go on until the box is closed.
    picture_.SetBitmapErrorHandler([this] {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("ZEMA Error"),
                        QStringLiteral("Error"), QMessageBox::Ok, window_);
        box.exec();
    });
}

CRackmapCtrl::~CRackmapCtrl() {
    // The last reference may go inside one of the window's own handlers (an event sink that
    // releases the control), so the window is cut loose and deleted once that handler is done.
    if (window_ != nullptr) {
        // Detach comes before hide, since hide delivers events to the window at once, while this
        // object is being destroyed.
        window_->Detach();
        window_->hide();
        window_->deleteLater();
    }
    CRackmapModule::Instance().Unlock();
}

std::uint32_t CRackmapCtrl::AddRef() {
    return ++refs_;
}

std::uint32_t CRackmapCtrl::Release() {
    // The count is copied first, because refs_ no longer exists after the delete.
    const std::uint32_t left = --refs_;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT CRackmapCtrl::QueryInterface(std::string_view iid, void** out) {
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != IID_IControl) {
        return E_NOINTERFACE;
    }
    // The caller owns this reference and must release it. All three interface names lead to the
    // same IControl pointer, so they share one identity and one count.
    AddRef();
    *out = static_cast<IControl*>(this);
    return S_OK;
}

// Names must match exactly, including case. When nothing matches, the id is left unwritten.
HRESULT CRackmapCtrl::GetIdOfName(std::string_view name, DISPID* id) {
    for (const Member& m : kMembers) {
        if (name == m.name) {
            *id = m.id;
            return S_OK;
        }
    }
    return DISP_E_MEMBERNOTFOUND;
}

// Arguments are expected in call order, so args[0] is the item for the item methods. A failed call
// changes neither the control nor result, and result may be null when the caller wants no value.
HRESULT CRackmapCtrl::Invoke(DISPID id, std::uint16_t kind, std::span<CVariant> args,
                             CVariant* result) {
    if (id == rackmap::DISPID_CONFIGURATIONFILE) {
        // The put bit decides; any other kind reads the path. The property is handled before the
        // method test below, which would turn away a call without the method bit.
        if (kind & DISPATCH_PROPERTYPUT) {
            std::string path;
            if (args.size() != 1) {
                return DISP_E_BADPARAMCOUNT;
            }
            if (!args[0].ToString(&path)) {
                return DISP_E_TYPEMISMATCH;
            }
            SetConfigurationFile(QString::fromStdString(path));
            return S_OK;
        }
        if (!args.empty()) {
            return DISP_E_BADPARAMCOUNT;
        }
        if (result != nullptr) {
            *result = CVariant::String(configurationFile_.toStdString());
        }
        return S_OK;
    }
    if ((kind & DISPATCH_METHOD) == 0 ||
        std::none_of(kMembers.begin(), kMembers.end(),
                     [&](const Member& m) { return m.id == id; })) {
        return DISP_E_MEMBERNOTFOUND;
    }
    // Three is the largest count passed to Longs, for SetComponent; a method with more arguments
    // needs a bigger array.
    std::int32_t a[3] = {};
    HRESULT hr = S_OK;
    CVariant answer;
    switch (id) {
        case rackmap::DISPID_SETCOMPONENT:
            if ((hr = Longs(args, 3, a)) == S_OK) {
                SetComponent(a[0], a[1], a[2]);
            }
            break;
        case rackmap::DISPID_GETITEMSTATUS:
            if ((hr = Longs(args, 1, a)) == S_OK) {
                answer = CVariant::I4(GetItemStatus(a[0]));
            }
            break;
        case rackmap::DISPID_GETITEMSTATE:
            if ((hr = Longs(args, 1, a)) == S_OK) {
                answer = CVariant::I4(GetItemState(a[0]));
            }
            break;
        case rackmap::DISPID_SETITEMSTATE:
            if ((hr = Longs(args, 2, a)) == S_OK) {
                SetItemState(a[0], a[1]);
            }
            break;
        case rackmap::DISPID_SETITEMSTATUS:
            if ((hr = Longs(args, 2, a)) == S_OK) {
                SetItemStatus(a[0], a[1]);
            }
            break;
        case rackmap::DISPID_SELECTPALETTE: {
            bool background = false;
            if (args.size() != 1) {
                hr = DISP_E_BADPARAMCOUNT;
            } else if (!args[0].ToBool(&background)) {
                hr = DISP_E_TYPEMISMATCH;
            } else {
                SelectPalette(background);
            }
            break;
        }
        case rackmap::DISPID_GETPALETTE2:
            if (!args.empty()) {
                hr = DISP_E_BADPARAMCOUNT;
            } else {
                answer = CVariant::Bytes(GetPalette2());
            }
            break;
        case rackmap::DISPID_CLEARCONFIGURATION:
            if (!args.empty()) {
                hr = DISP_E_BADPARAMCOUNT;
            } else {
                ClearConfiguration();
            }
            break;
    }
    // The answer is handed over only on success. Methods without a value leave it
    // default-constructed, so a caller's old result is still replaced.
    if (hr == S_OK && result != nullptr) {
        *result = std::move(answer);
    }
    return hr;
}

void CRackmapCtrl::SetConfigurationFile(const QString& path) {
    // The path is kept even if the load fails, so reading the property or saving it gives back
    // what was set.
    configurationFile_ = path;
    pictureSize_ = picture_.LoadConfigurationFile(path);
    // Asked for after pictureSize_ is updated, because the window's answer takes that size as
    // input. After a failed load the size is (1, 0), which gives ranges of 1 and 0.
    const QSize client = ClientSize();
    hBar_.max = pictureSize_.width();
    hBar_.page = client.width();
    vBar_.max = pictureSize_.height();
    vBar_.page = client.height();
    PushScrollBar(Qt::Horizontal);
    PushScrollBar(Qt::Vertical);
    Invalidate();
}

void CRackmapCtrl::SetComponent(std::int32_t id, std::int32_t type, std::int32_t state) {
    // The casts keep the bits, so ids above 0x7FFFFFFF travel through the signed interface as
    // negative numbers and still match.
    picture_.SetComponent(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(type), state);
    Invalidate();
}

std::int32_t CRackmapCtrl::GetItemStatus(std::int32_t item) const {
    // An unknown item comes back as -1; an id of 0xFFFFFFFF looks the same once narrowed to 32
    // bits.
    return static_cast<std::int32_t>(picture_.GetItemStatus(static_cast<std::uint32_t>(item)));
}

std::int32_t CRackmapCtrl::GetItemState(std::int32_t item) const {
    return static_cast<std::int32_t>(picture_.GetItemState(static_cast<std::uint32_t>(item)));
}

void CRackmapCtrl::SetItemState(std::int32_t item, std::int32_t state) {
    // Goes through SetComponent with the component already shown, so just the state changes. For
    // an unknown item the status is -1, but SetComponent ignores the call because the item itself
    // is not found.
    SetComponent(item, GetItemStatus(item), state);
}

void CRackmapCtrl::SetItemStatus(std::int32_t item, std::int32_t status) {
    // The counterpart of SetItemState: the current state is read back and passed on unchanged.
    SetComponent(item, status, GetItemState(item));
}

void CRackmapCtrl::SelectPalette(bool) {
    // Colours are true colour here: there is no palette to realise and nothing to repaint.
}

void CRackmapCtrl::ClearConfiguration() {
    // The file stays loaded and the path stays set; items return to their default components and
    // keep their states.
    picture_.ResetItems();
    Invalidate();
}

void CRackmapCtrl::OnDraw(QPainter& painter, const QRect& bounds) {
    painter.fillRect(bounds, QColor(0xFF, 0xFF, 0xFF));
    // From here on OnSize updates the scroll pages itself and OnShow leaves them alone.
    firstDraw_ = false;
    // Drawn after the white fill, which shows wherever the picture does not reach, and before the
    // frame, which has to lie on top.
    picture_.Draw(painter, bounds, hOffset_, vOffset_);

    // A sunken frame: two 3-D rectangles, each with its top-left and bottom-right colour.
    auto frame = [&painter](const QRect& r, QColor topLeft, QColor bottomRight) {
        const int x = r.left(), y = r.top(), cx = r.width(), cy = r.height();
        // The top and left strips stop one pixel short, and the other two run the full length. In
        // a 100 x 50 rectangle the top covers columns 0 to 98, and the corner at column 99 takes
        // the bottom-right colour.
        painter.fillRect(x, y, cx - 1, 1, topLeft);
        painter.fillRect(x, y, 1, cy - 1, topLeft);
        painter.fillRect(x + cx - 1, y, 1, cy, bottomRight);
        painter.fillRect(x, y + cy - 1, cx, 1, bottomRight);
    };
    frame(bounds, Qt::black, QColor(0xFF, 0xFF, 0xFF));
    frame(bounds.adjusted(1, 1, -1, -1), Qt::black, QColor(0xC0, 0xC0, 0xC0));
}

void CRackmapCtrl::OnSize(int width, int height) {
    clientSize_ = QSize(width, height);
    // Before the first draw only the size is remembered; SetConfigurationFile and OnShow set the
    // pages until then.
    if (firstDraw_) {
        return;
    }
    hBar_.page = width;
    vBar_.page = height;
    PushScrollBar(Qt::Horizontal);
    PushScrollBar(Qt::Vertical);
}

void CRackmapCtrl::OnShow() {
    // A window made hidden takes its final size only as it first shows, after a picture may
    // have been loaded with the size it was made with: the pages follow the size it shows at.
    if (!firstDraw_) {
        return;
    }
    const QSize client = ClientSize();
    hBar_.page = client.width();
    vBar_.page = client.height();
    PushScrollBar(Qt::Horizontal);
    PushScrollBar(Qt::Vertical);
}

void CRackmapCtrl::OnHScroll(int code, int thumbPos) {
    Scroll(hBar_, hOffset_, code, thumbPos, Qt::Horizontal);
}

void CRackmapCtrl::OnVScroll(int code, int thumbPos) {
    Scroll(vBar_, vOffset_, code, thumbPos, Qt::Vertical);
}

// Keeps offset at minus bar.pos: the position grows from 0 while the offset, which Draw adds to
// the picture, falls from 0. Line and page steps stop at either end; a thumb position is taken as
// given.
void CRackmapCtrl::Scroll(ScrollBar& bar, int& offset, int code, int thumbPos,
                          Qt::Orientation orientation) {
    constexpr int kPageStep = 20;
    switch (code) {
        case SB_LINEUP:
            if (bar.pos <= 0) {
                return;
            }
            offset += 1;
            break;
        case SB_LINEDOWN:
            // Covers both the far end and a picture that fits: with a page of 400 and a maximum of
            // 300 there is nowhere to go. Leaving here also saves a needless repaint.
            if (bar.pos + bar.page >= bar.max) {
                return;
            }
            offset -= 1;
            break;
        case SB_PAGEUP:
            if (bar.pos <= 0) {
                return;
            }
            // A page step may overshoot: from -15, adding 20 gives 5, which is cut to 0.
            offset = std::min(offset + kPageStep, 0);
            break;
        case SB_PAGEDOWN:
            if (bar.pos + bar.page >= bar.max) {
                return;
            }
            offset -= kPageStep;
            // Stops the far edge at the end of the page. With a maximum of 600, a page of 400 and
            // an offset of -190, the step gives -210; 400 + 210 exceeds 600, so the offset becomes
            // -200 and the position 200.
            if (bar.page - offset > bar.max) {
                offset = bar.page - bar.max;
            }
            break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
            offset = -thumbPos;
            break;
        default:
            // Other codes change nothing, so they skip the push and the repaint.
            return;
    }
    bar.pos = (code == SB_THUMBPOSITION || code == SB_THUMBTRACK) ? thumbPos : -offset;
    PushScrollBar(orientation);
    Invalidate();
}

QSize CRackmapCtrl::ClientSize() const {
    if (window_ != nullptr) {
        return window_->ClientSizeFor(pictureSize_);
    }
    // Without a window, the last size passed to OnSize stands in.
    return clientSize_;
}

void CRackmapCtrl::PushScrollBar(Qt::Orientation orientation) {
    // With no window the values simply wait in hBar_ and vBar_; CreateControlWindow pushes them
    // once there is one.
    if (window_ != nullptr) {
        const ScrollBar& bar = orientation == Qt::Horizontal ? hBar_ : vBar_;
        window_->SetScrollBar(orientation, bar.max, bar.page, bar.pos);
    }
}

void CRackmapCtrl::Invalidate() {
    if (window_ != nullptr) {
        // update queues a paint instead of drawing at once, and Qt merges several requests, so a
        // run of SetComponent calls does not redraw each time.
        window_->viewport()->update();
    }
}

// A point outside all items raises no event. The coordinates are passed on as received, not made
// relative to the item or the picture.
void CRackmapCtrl::OnMouseEvent(DISPID event, int x, int y, std::int16_t flags) {
    const PictureItem* item = picture_.HitTest(x, y);
    if (item == nullptr) {
        return;
    }
    // Everything is copied out of the item before Fire, because a sink may load another file,
    // which can move the table that item points into.
    std::vector<CVariant> args = {
        CVariant::I4(static_cast<std::int32_t>(item->id)),
        CVariant::I4(static_cast<std::int32_t>(picture_.GetItemComponent(*item).id)),
        CVariant::I4(item->state),
        CVariant::I4(x),
        CVariant::I4(y),
        CVariant::I2(flags),
    };
    Fire(event, args);
}

bool CRackmapCtrl::OnKeyUp(std::int16_t keyCode, std::int16_t shift) {
    // The key code goes by reference, so a sink can change the local variable while Fire runs. A
    // sink that sets it to 0 makes this function answer false, as does a key that had no code to
    // begin with.
    std::vector<CVariant> args = {CVariant::I2Ref(&keyCode), CVariant::I2(shift)};
    Fire(rackmap::EVENT_KEYUP, args);
    return keyCode != 0;
}

void CRackmapCtrl::Fire(DISPID id, std::vector<CVariant>& args) {
    // A sink may unadvise, or the host release the control, while it handles the event.
    AddRef();
    // The loop runs over a copy because handlers may change sinks_. The lookup skips a sink
    // removed by an earlier handler, whose pointer may already be dead; a sink added meanwhile
    // waits for the next event. All sinks share args, so a later one sees what an earlier one
    // wrote by reference.
    const std::vector<IEventSink*> sinks = sinks_;
    for (IEventSink* sink : sinks) {
        if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) {
            sink->OnEvent(id, args);
        }
    }
    // May delete this object, so nothing after it, here or in the callers, may touch a member.
    // OnKeyUp reads just its own parameter.
    Release();
}

// Combines buttons and modifiers in one value, so a left click with Shift held gives MK_LBUTTON |
// MK_SHIFT. Alt has no bit here, while ShiftState does report it.
std::int16_t CRackmapCtrl::MouseFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    std::int16_t flags = 0;
    if (buttons & Qt::LeftButton) {
        flags |= MK_LBUTTON;
    }
    if (buttons & Qt::RightButton) {
        flags |= MK_RBUTTON;
    }
    if (buttons & Qt::MiddleButton) {
        flags |= MK_MBUTTON;
    }
    if (modifiers & Qt::ShiftModifier) {
        flags |= MK_SHIFT;
    }
    if (modifiers & Qt::ControlModifier) {
        flags |= MK_CONTROL;
    }
    return flags;
}

std::int16_t CRackmapCtrl::ShiftState(Qt::KeyboardModifiers modifiers) {
    std::int16_t shift = 0;
    if (modifiers & Qt::ShiftModifier) {
        shift |= SHIFT_MASK;
    }
    if (modifiers & Qt::ControlModifier) {
        shift |= CTRL_MASK;
    }
    if (modifiers & Qt::AltModifier) {
        shift |= ALT_MASK;
    }
    return shift;
}

// Translates a Qt key into a Windows virtual-key code; a key without an entry gives 0.
std::int16_t CRackmapCtrl::VirtualKey(int key) {
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
        return static_cast<std::int16_t>(key);  // the same codes as the letters and digits
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        // Function keys are consecutive in both numberings: F5 is 0x70 + 4 = 0x74.
        return static_cast<std::int16_t>(0x70 + (key - Qt::Key_F1));
    }
    // Several Qt keys share a code: Qt reports Shift+Tab as Backtab and the keypad's Enter apart
    // from Return, while Windows has one code for each pair.
    static constexpr std::pair<int, std::int16_t> kKeys[] = {
        {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},      {Qt::Key_Backtab, 0x09},
        {Qt::Key_Return, 0x0D},    {Qt::Key_Enter, 0x0D},    {Qt::Key_Shift, 0x10},
        {Qt::Key_Control, 0x11},   {Qt::Key_Alt, 0x12},      {Qt::Key_Pause, 0x13},
        {Qt::Key_CapsLock, 0x14},  {Qt::Key_Escape, 0x1B},   {Qt::Key_Space, 0x20},
        {Qt::Key_PageUp, 0x21},    {Qt::Key_PageDown, 0x22}, {Qt::Key_End, 0x23},
        {Qt::Key_Home, 0x24},      {Qt::Key_Left, 0x25},     {Qt::Key_Up, 0x26},
        {Qt::Key_Right, 0x27},     {Qt::Key_Down, 0x28},     {Qt::Key_Insert, 0x2D},
        {Qt::Key_Delete, 0x2E},    {Qt::Key_Menu, 0x5D},
    };
    for (const auto& [qt, vk] : kKeys) {
        if (qt == key) {
            return vk;
        }
    }
    return 0;
}

HRESULT CRackmapCtrl::CreateControlWindow(WindowHandle parent, const Rect& rect, std::int32_t) {
    // One window for each control; a second call is refused and the first window stays.
    if (window_ != nullptr) {
        return E_UNEXPECTED;
    }
    window_ = new CRackmapWindow(this, static_cast<QWidget*>(parent));
    // Right and bottom lie outside the rectangle, so 10 to 210 is 200 wide.
    window_->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    // A file may have been set before the window existed, so the stored ranges go in before it is
    // shown.
    PushScrollBar(Qt::Horizontal);
    PushScrollBar(Qt::Vertical);
    window_->show();
    return S_OK;
}

CRackmapWindow* CRackmapCtrl::Window() const {
    return window_.data();
}

WindowHandle CRackmapCtrl::GetWindow() {
    // Converted to QWidget first, because CreateControlWindow turns a handle straight back into a
    // QWidget pointer, and both directions must agree.
    return static_cast<QWidget*>(window_.data());
}

// The list holds plain pointers and takes no reference, so a sink has to unadvise before it is
// destroyed. Adding the same sink twice succeeds but keeps one entry, so it gets each event once
// and needs one Unadvise.
HRESULT CRackmapCtrl::Advise(IEventSink* sink) {
    if (sink == nullptr) {
        return E_POINTER;
    }
    if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) {
        sinks_.push_back(sink);
    }
    return S_OK;
}

HRESULT CRackmapCtrl::Unadvise(IEventSink* sink) {
    auto it = std::find(sinks_.begin(), sinks_.end(), sink);
    if (it == sinks_.end()) {
        return E_INVALIDARG;
    }
    sinks_.erase(it);
    return S_OK;
}

// Writes the version, the path's length in UTF-8 bytes and then the path: a five-byte path gives
// 13 bytes. Item states and scroll positions are not saved.
HRESULT CRackmapCtrl::SaveProperties(std::vector<std::uint8_t>* out) {
    const QByteArray path = configurationFile_.toUtf8();
    out->clear();
    PutU32(out, rackmap::kPersistVersion);
    PutU32(out, static_cast<std::uint32_t>(path.size()));
    out->insert(out->end(), path.begin(), path.end());
    return S_OK;
}

HRESULT CRackmapCtrl::LoadProperties(std::span<const std::uint8_t> data) {
    // The size test comes first, since both GetU32 calls and the subtraction below need at least
    // eight bytes. Only the upper half of the version must match, so a different lower half is
    // still read.
    if (data.size() < 8 || (GetU32(data, 0) >> 16) != (rackmap::kPersistVersion >> 16)) {
        return E_INVALIDARG;
    }
    const std::uint32_t length = GetU32(data, 4);
    // The length must account for exactly the remaining bytes; both truncated data and trailing
    // bytes are refused, and configurationFile_ keeps its old value. On success the path alone is
    // taken over and picture_ is not touched.
    if (length > kMaxPersistedPath || length != data.size() - 8) {
        return E_INVALIDARG;
    }
    configurationFile_ = QString::fromUtf8(reinterpret_cast<const char*>(data.data() + 8),
                                           static_cast<qsizetype>(length));
    return S_OK;
}

HRESULT CRackmapCtrl::DoVerb(std::int32_t verb) {
    if (verb == OLEIVERB_PRIMARY) {
        // The primary verb succeeds even when there is no window to focus.
        if (window_ != nullptr) {
            window_->setFocus(Qt::OtherFocusReason);
        }
        return S_OK;
    }
    if (verb != OLEIVERB_PROPERTIES) {
        return E_INVALIDARG;
    }
    // A modal frame around the one page, opened without blocking the caller.
    auto* dialog = new QDialog(window_);
    // Closing the frame by any route deletes it, and that deletion triggers the release of the
    // page further down.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Rackmap Control Properties"));
    auto* tabs = new QTabWidget(dialog);
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, dialog);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
    // The page object is not a child of the dialog and is freed through its own Release; the
    // widget it provides is handed to the tabs.
    auto* page = new CRackmapPropPage;
    page->SetObject(this);
    page->Activate(tabs);
    tabs->addTab(page->Widget(), CRackmapPropPage::Caption());
    // OK applies and then closes, Apply leaves the frame open, and Cancel closes without applying.
    // With dialog as context, these connections end when it does, so none can reach a released
    // page.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [page, dialog] {
        page->Apply();
        dialog->accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(buttons->button(QDialogButtonBox::Apply), &QAbstractButton::clicked, dialog,
                     [page] { page->Apply(); });
    // The page holds a reference to this control; it lets go once the frame is gone, outside
    // the frame's destruction, which may be part of this control's own window going.
    QObject::connect(dialog, &QObject::destroyed, [page] {
        QTimer::singleShot(0, [page] {
            page->SetObject(nullptr);
            page->Release();
        });
    });
    dialog->open();
    return S_OK;
}
