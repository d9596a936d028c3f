// CRackmapCtrl: the device view control.
//
// It draws an enclosure from a picture file (CDevicePicture), shows for every item (a drive
// bay) one component (a drive in some state) in one of two frames, and reports mouse activity
// over items as events. It knows nothing of controllers: items, components and states are
// plain numbers that the picture file and the host agree on. Hosts create it by class id and
// call it through IDispatch with the ids of devview/RackmapIds.h.
//
// The control object owns its window (CRackmapWindow) while both live; the window forwards
// paint, size, scroll, mouse and key input to the On... handlers here, which tests also call
// directly. Everything runs on the GUI thread.
#pragma once

#include <QtCore/qnamespace.h>
#include <QPointer>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <vector>

#include "devview/DevicePicture.h"
#include "platform/component/Interfaces.h"

class CRackmapWindow;
class QPainter;
class QWidget;

class CRackmapCtrl final : public component::IControl {
  public:
    // Scroll requests, numbered as the scroll bars of the original platform numbered them.
    enum ScrollCode {
        SB_LINEUP = 0,  // line left or up
        SB_LINEDOWN = 1,
        SB_PAGEUP = 2,
        SB_PAGEDOWN = 3,
        SB_THUMBPOSITION = 4,
        SB_THUMBTRACK = 5,
        SB_TOP = 6,
        SB_BOTTOM = 7,
        SB_ENDSCROLL = 8,
    };
    // One scroll bar: range 0 to max, page, position.
    struct ScrollBar {
        int max = 0;
        int page = 0;
        int pos = 0;
    };

    // Created with one reference.
    CRackmapCtrl();

    // IUnknown
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    component::HRESULT QueryInterface(std::string_view iid, void** out) override;

    // IDispatch
    component::HRESULT Invoke(component::DISPID id, std::uint16_t kind,
                              std::span<component::CVariant> args,
                              component::CVariant* result) override;
    component::HRESULT GetIdOfName(std::string_view name, component::DISPID* id) override;

    // IControl
    component::HRESULT CreateControlWindow(component::WindowHandle parent,
                                           const component::Rect& rect,
                                           std::int32_t controlId) override;
    component::WindowHandle GetWindow() override;
    component::HRESULT Advise(component::IEventSink* sink) override;
    component::HRESULT Unadvise(component::IEventSink* sink) override;
    // Version 1.0 (u32 0x10000), then ConfigurationFile as u32 byte count and UTF-8 bytes.
    component::HRESULT SaveProperties(std::vector<std::uint8_t>* out) override;
    // Sets the path only; the picture loads when the property is set through dispatch.
    component::HRESULT LoadProperties(std::span<const std::uint8_t> data) override;
    // OLEIVERB_PRIMARY (Edit) focuses the control; OLEIVERB_PROPERTIES opens its page.
    component::HRESULT DoVerb(std::int32_t verb) override;

    // The dispatch members.
    QString GetConfigurationFile() const { return configurationFile_; }
    // Stores the path, loads the picture (also when the path is the same) and sets up both
    // scroll bars for it.
    void SetConfigurationFile(const QString& path);
    void SetComponent(std::int32_t id, std::int32_t type, std::int32_t state);
    std::int32_t GetItemStatus(std::int32_t item) const;
    std::int32_t GetItemState(std::int32_t item) const;
    void SetItemState(std::int32_t item, std::int32_t state);
    void SetItemStatus(std::int32_t item, std::int32_t status);
    void SelectPalette(bool background);
    std::vector<std::uint8_t> GetPalette2() const { return picture_.PaletteBytes(); }
    void ClearConfiguration();

    // Window input. OnDraw paints into bounds (the client rectangle); the others take client
    // coordinates and the scroll bars' codes.
    void OnDraw(QPainter& painter, const QRect& bounds);
    void OnSize(int width, int height);
    // The window shows: before its first paint the scroll bars' pages take the size it shows
    // at (a window made hidden is given its final size only then).
    void OnShow();
    void OnHScroll(int code, int thumbPos);
    void OnVScroll(int code, int thumbPos);
    // Fires event (one of the mouse events) when the point is over an item.
    void OnMouseEvent(component::DISPID event, int x, int y, std::int16_t flags);
    // Fires KeyUp; answers false when a sink cleared the key code, so the key goes no further.
    bool OnKeyUp(std::int16_t keyCode, std::int16_t shift);

    // Key-state flags (MK_...) of a mouse event, shift state (SHIFT_MASK...) of a key event,
    // and the virtual key code of a key (0 for keys without one).
    static std::int16_t MouseFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
    static std::int16_t ShiftState(Qt::KeyboardModifiers modifiers);
    static std::int16_t VirtualKey(int qtKey);

    const ScrollBar& HorizontalBar() const { return hBar_; }
    const ScrollBar& VerticalBar() const { return vBar_; }
    int HorizontalOffset() const { return hOffset_; }
    int VerticalOffset() const { return vOffset_; }
    QSize PictureSize() const { return pictureSize_; }
    CDevicePicture& Picture() { return picture_; }
    CRackmapWindow* Window() const;

  private:
    ~CRackmapCtrl();
    void Scroll(ScrollBar& bar, int& offset, int code, int thumbPos, Qt::Orientation orientation);
    QSize ClientSize() const;
    void PushScrollBar(Qt::Orientation orientation);
    void Invalidate();
    void Fire(component::DISPID id, std::vector<component::CVariant>& args);

    std::atomic<std::uint32_t> refs_{1};
    bool firstDraw_ = true;
    int hOffset_ = 0;
    int vOffset_ = 0;
    QSize pictureSize_{0, 0};
    QSize clientSize_{0, 0};  // without a window, the last OnSize
    QString configurationFile_;
    CDevicePicture picture_;
    ScrollBar hBar_;
    ScrollBar vBar_;
    QPointer<CRackmapWindow> window_;
    std::vector<component::IEventSink*> sinks_;
};
