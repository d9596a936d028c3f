// CRackmap: the applet's window around the device view control. The control is known only by
// its class id (rackmap::kControlClassId): Create finds it in the component registry, makes its
// window as this window's only child and listens to its events. The operations are the control's
// dispatch interface, one call each, on the GUI thread.
//
// When the control cannot be created, Create says why once and every call does nothing: the
// getters answer -1, as for an item the control does not hold.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/component/Interfaces.h"

class CRackmap : public QWidget, private component::IEventSink {
    Q_OBJECT
  public:
    explicit CRackmap(QWidget* parent = nullptr);
    // Stops listening and gives the control back.
    ~CRackmap() override;
    CRackmap(const CRackmap&) = delete;
    CRackmap& operator=(const CRackmap&) = delete;

    // Places this window at rect in parent with the control id and creates the control inside
    // it; false when the control cannot be made, after a message box with the reason unless
    // `reportFailure` is false (a caller with a fallback of its own).
    bool Create(const QString& windowName, const QRect& rect, QWidget* parent, int controlId,
                bool reportFailure = true);
    bool IsCreated() const { return m_control != nullptr; }
    // The control's own window; null when it was not created.
    QWidget* ControlWindow() const;

    void SetConfigurationFile(const std::string& path);
    std::string GetConfigurationFile();
    void SetComponent(std::int32_t id, std::int32_t type, std::int32_t state);
    std::int32_t GetItemStatus(std::int32_t item);
    std::int32_t GetItemState(std::int32_t item);
    void SetItemState(std::int32_t item, std::int32_t state);
    void SetItemStatus(std::int32_t item, std::int32_t status);
    void SelectPalette(bool background);
    std::vector<std::uint8_t> GetPalette2();
    void ClearConfiguration();

  protected:
    // An event of the control (rackmap::EventId) with its arguments; nothing by default.
    virtual void OnControlEvent(component::DISPID id, std::span<component::CVariant> args);
    void resizeEvent(QResizeEvent* event) override;

  private:
    void OnEvent(component::DISPID id, std::span<component::CVariant> args) override;
    // Invokes a method or property; a missing control answers an empty result.
    component::CVariant Call(component::DISPID id, std::uint16_t kind,
                             std::vector<component::CVariant> args);
    std::int32_t CallLong(component::DISPID id, std::vector<component::CVariant> args);

    component::IControl* m_control = nullptr;
};
