/*
 * Wraps a component-registry control in a Qt window and turns typed calls into Invoke on the
 * control's dispatch interface. Create stores m_control only after the control has been made,
 * given its window and advised of this sink, so a non-null pointer means a control ready for use.
 * The wrappers go through Call, which skips a null pointer, and CallLong adds the integer
 * conversion. Events travel the other way, from the control through OnEvent to the OnControlEvent
 * override.
 */
#include "applet/Rackmap.h"

#include <QResizeEvent>

#include "applet/GuiException.h"
#include "applet/gui/ControlId.h"
#include "devview/RackmapIds.h"
#include "platform/component/ComponentLoader.h"

using component::CVariant;

CRackmap::CRackmap(QWidget* parent) : QWidget(parent) {}

CRackmap::~CRackmap() {
    if (m_control != nullptr) {
        // The control was given this object as its event sink, so the link is cut before the
        // reference goes; another holder of the control could otherwise send events to a destroyed
        // window.
        m_control->Unadvise(this);
        // The control's window is this window's child; the control gives it up with its last
        // reference.
        m_control->Release();
        m_control = nullptr;
    }
}

bool CRackmap::Create(const QString& windowName, const QRect& rect, QWidget* parent, int controlId,
                      bool reportFailure) {
    // Qt hides a widget when its parent changes, and Create does not show it again; that is left
    // to the caller or to the showing of the parent.
    setParent(parent);
    setObjectName(windowName);
    setGeometry(rect);
    gui::SetControlId(this, controlId);
    // A repeated Create only moves and renames the window and keeps the control it already has.
    if (m_control != nullptr) {
        return true;
    }
    void* created = nullptr;
    std::string error;
    component::HRESULT hr = component::CComponentLoader::CreateInstance(
        rackmap::kControlClassId, component::IID_IControl, &created, &error);
    if (hr == component::S_OK) {
        auto* control = static_cast<component::IControl*>(created);
        // The geometry was set above, so width() and height() are already those of rect; a rect at
        // (10, 20) sized 300 x 200 gives the control 0, 0, 300, 200 in this window's coordinates.
        hr =
            control->CreateControlWindow(this, component::Rect{0, 0, width(), height()}, controlId);
        if (hr == component::S_OK && control->Advise(this) == component::S_OK) {
            m_control = control;
            return true;
        }
        // m_control is still null here, so the destructor would not give this reference back.
        control->Release();
        if (error.empty()) {
            error = "the control refused its window";
        }
    }
    if (reportFailure) {
        ShowAppletMessage(QStringLiteral("The device view cannot be shown: %1")
                              .arg(QString::fromStdString(error)),
                          gui::MessageIcon::Exclamation);
    }
    return false;
}

QWidget* CRackmap::ControlWindow() const {
    return m_control == nullptr ? nullptr : static_cast<QWidget*>(m_control->GetWindow());
}

void CRackmap::resizeEvent(QResizeEvent* event) {
    // Create sets the geometry before the control exists, so a resize can arrive while there is no
    // window to fit.
    if (QWidget* window = ControlWindow()) {
        window->setGeometry(0, 0, event->size().width(), event->size().height());
    }
    QWidget::resizeEvent(event);
}

// The result code of Invoke is not passed on; callers see only the variant, which starts out
// empty.
CVariant CRackmap::Call(component::DISPID id, std::uint16_t kind, std::vector<CVariant> args) {
    CVariant result;
    if (m_control != nullptr) {
        m_control->Invoke(id, kind, args, &result);
    }
    return result;
}

std::int32_t CRackmap::CallLong(component::DISPID id, std::vector<CVariant> args) {
    std::int32_t value = -1;
    // A result that does not convert to a 32-bit integer also gives -1, so callers cannot tell it
    // from a missing control or from a control that answers -1 itself.
    if (!Call(id, component::DISPATCH_METHOD, std::move(args)).ToI4(&value)) {
        return -1;
    }
    return value;
}

void CRackmap::SetConfigurationFile(const std::string& path) {
    Call(rackmap::DISPID_CONFIGURATIONFILE, component::DISPATCH_PROPERTYPUT,
         {CVariant::String(path)});
}

std::string CRackmap::GetConfigurationFile() {
    std::string path;
    Call(rackmap::DISPID_CONFIGURATIONFILE, component::DISPATCH_PROPERTYGET, {}).ToString(&path);
    return path;
}

void CRackmap::SetComponent(std::int32_t id, std::int32_t type, std::int32_t state) {
    Call(rackmap::DISPID_SETCOMPONENT, component::DISPATCH_METHOD,
         {CVariant::I4(id), CVariant::I4(type), CVariant::I4(state)});
}

std::int32_t CRackmap::GetItemStatus(std::int32_t item) {
    return CallLong(rackmap::DISPID_GETITEMSTATUS, {CVariant::I4(item)});
}

std::int32_t CRackmap::GetItemState(std::int32_t item) {
    return CallLong(rackmap::DISPID_GETITEMSTATE, {CVariant::I4(item)});
}

void CRackmap::SetItemState(std::int32_t item, std::int32_t state) {
    Call(rackmap::DISPID_SETITEMSTATE, component::DISPATCH_METHOD,
         {CVariant::I4(item), CVariant::I4(state)});
}

void CRackmap::SetItemStatus(std::int32_t item, std::int32_t status) {
    Call(rackmap::DISPID_SETITEMSTATUS, component::DISPATCH_METHOD,
         {CVariant::I4(item), CVariant::I4(status)});
}

void CRackmap::SelectPalette(bool background) {
    Call(rackmap::DISPID_SELECTPALETTE, component::DISPATCH_METHOD, {CVariant::Bool(background)});
}

std::vector<std::uint8_t> CRackmap::GetPalette2() {
    const CVariant result = Call(rackmap::DISPID_GETPALETTE2, component::DISPATCH_METHOD, {});
    // The pointer refers to bytes held by the local result, so they are copied out before it goes;
    // a result without a byte array gives an empty vector.
    const std::vector<std::uint8_t>* bytes = result.ByteArray();
    return bytes == nullptr ? std::vector<std::uint8_t>{} : *bytes;
}

void CRackmap::ClearConfiguration() {
    Call(rackmap::DISPID_CLEARCONFIGURATION, component::DISPATCH_METHOD, {});
}

void CRackmap::OnEvent(component::DISPID id, std::span<CVariant> args) {
    OnControlEvent(id, args);
}

// The span does not own its values, so an override that needs an argument after returning must
// copy it.
void CRackmap::OnControlEvent(component::DISPID, std::span<CVariant>) {}
