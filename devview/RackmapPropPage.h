// CRackmapPropPage: the control's one property page, "General": a "Config File:" text and an
// edit field (201) linked to the control's ConfigurationFile property.
//
// Like the control, the page object owns its widget only while the widget has no parent; once
// Activate placed it in a frame, the frame owns it.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>

#include "platform/component/Interfaces.h"

class QLineEdit;

class CRackmapPropPage final : public component::IPropertyPage {
  public:
    static constexpr int kDialogId = 200;
    static constexpr int kEditId = 201;
    static QString Caption();  // string 200

    // Created with one reference.
    CRackmapPropPage();

    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    component::HRESULT QueryInterface(std::string_view iid, void** out) override;

    component::HRESULT SetObject(component::IDispatch* object) override;
    // Builds the page inside parent and fills it from the object's property.
    component::HRESULT Activate(component::WindowHandle parent) override;
    // Writes the edit field to the object's property.
    component::HRESULT Apply() override;

    // Moves the string member to the edit field (save false) or back (save true).
    void UpdateData(bool save);

    QWidget* Widget() const { return widget_; }
    QString ConfigFile() const { return configFile_; }

  private:
    ~CRackmapPropPage();

    std::atomic<std::uint32_t> refs_{1};
    QString configFile_;
    component::IDispatch* object_ = nullptr;
    QPointer<QWidget> widget_;
    QPointer<QLineEdit> edit_;
};
