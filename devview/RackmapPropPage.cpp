/*
 * Lets a user view and change the configuration file path of one object through a single edit
 * field. The host hands over the object with SetObject; Activate then reads the path from it into
 * the field, and Apply sends the field's text back, both through IDispatch. The member configFile_
 * sits between the two, and UpdateData copies it to or from the field.
 */
#include "devview/RackmapPropPage.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "devview/RackmapIds.h"
#include "devview/RackmapModule.h"

using namespace component;

QString CRackmapPropPage::Caption() {
    return QString::fromUtf8(rackmap::kStringGeneral);
}

CRackmapPropPage::CRackmapPropPage() {
    CRackmapModule::Instance().Lock();
}

CRackmapPropPage::~CRackmapPropPage() {
    if (object_ != nullptr) {
        object_->Release();
    }
    // A widget with a parent is left to Qt, which deletes children along with their parent; one
    // without a parent has no other owner.
    if (widget_ != nullptr && widget_->parent() == nullptr) {
        delete widget_.data();
    }
    CRackmapModule::Instance().Unlock();
}

std::uint32_t CRackmapPropPage::AddRef() {
    return ++refs_;
}

std::uint32_t CRackmapPropPage::Release() {
    const std::uint32_t left = --refs_;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT CRackmapPropPage::QueryInterface(std::string_view iid, void** out) {
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IPropertyPage) {
        return E_NOINTERFACE;
    }
    AddRef();
    *out = static_cast<IPropertyPage*>(this);
    return S_OK;
}

HRESULT CRackmapPropPage::SetObject(IDispatch* object) {
    // The new reference is taken before the old one is dropped. If the same object is set again
    // and the page holds its last reference, the count goes 1, 2, 1 instead of reaching 0. Null
    // just detaches the page.
    if (object != nullptr) {
        object->AddRef();
    }
    if (object_ != nullptr) {
        object_->Release();
    }
    object_ = object;
    return S_OK;
}

HRESULT CRackmapPropPage::Activate(WindowHandle parent) {
    // The widgets are built once; a later call keeps them and only refreshes the text.
    if (widget_ == nullptr) {
        widget_ = new QWidget(static_cast<QWidget*>(parent));
        auto* layout = new QGridLayout(widget_);
        layout->addWidget(new QLabel(QStringLiteral("Config File:"), widget_), 0, 0);
        edit_ = new QLineEdit(widget_);
        edit_->setObjectName(QString::number(kEditId));
        layout->addWidget(edit_, 0, 1);
        // The empty row 1 takes the spare height, keeping the label and field at the top.
        layout->setRowStretch(1, 1);
    }
    if (object_ != nullptr) {
        CVariant value;
        std::string path;
        // If the read or the conversion fails, configFile_ keeps its earlier value and that is
        // shown.
        if (Succeeded(object_->Invoke(rackmap::DISPID_CONFIGURATIONFILE, DISPATCH_PROPERTYGET, {},
                                      &value)) &&
            value.ToString(&path)) {
            configFile_ = QString::fromStdString(path);
        }
    }
    UpdateData(false);
    return S_OK;
}

HRESULT CRackmapPropPage::Apply() {
    // Runs before the object check, so the typed text is kept even when there is no object to send
    // it to.
    UpdateData(true);
    if (object_ == nullptr) {
        return E_UNEXPECTED;
    }
    CVariant args[] = {CVariant::String(configFile_.toStdString())};
    return object_->Invoke(rackmap::DISPID_CONFIGURATIONFILE, DISPATCH_PROPERTYPUT, args, nullptr);
}

void CRackmapPropPage::UpdateData(bool save) {
    // Until Activate has built the field there is nothing to copy, and configFile_ stays as it is.
    if (edit_ == nullptr) {
        return;
    }
    if (save) {
        configFile_ = edit_->text();
    } else {
        edit_->setText(configFile_);
    }
}
