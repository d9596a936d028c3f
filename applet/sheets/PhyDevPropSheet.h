// The property sheet of one physical device: General (identity, address, state, capacities and
// SCSI characteristics), Membership (its virtual disks) and Support Information (its INQUIRY
// identity). Read only: OK and Help are its only buttons. The pages keep the texts that the
// owner's reload (CPhyDevPropDlgUpdate::Load) sets and show them in their controls.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

#include "applet/gui/PropertyPage.h"
#include "applet/sheets/ModelessPropSheet.h"

class QLabel;
class QTreeWidget;

// General page: fifteen labelled values and the state icon.
class CPhyDevGeneralPropPage : public gui::PropertyPage {
  public:
    enum Field {
        kName,
        kState,
        kCapacity,
        kBytesPerSector,
        kDeviceType,
        kRemovable,
        kAnsiVersion,
        kHostName,
        kControllerName,
        kChannel,
        kTargetId,
        kLun,
        kConfigurableCapacity,
        kBusWidth,
        kTransferRate,
        kFieldCount
    };
    static constexpr int IDC_ICON = 1059;
    // The value control of each field, in field order.
    static constexpr std::array<int, kFieldCount> kValueIds = {
        1062, 1072, 1020, 1021, 1023, 1025, 1027, 1029, 1032, 1033, 1036, 1037, 1233, 1235, 1237};

    CPhyDevGeneralPropPage();

    void SetValue(Field field, const QString& text) { m_values[field] = text; }
    const QString& Value(Field field) const { return m_values[field]; }
    const QString& Label(Field field) const { return m_labels[field]; }
    void SetIcon(const QIcon& icon) { m_icon = icon; }
    // Shows the texts in the controls when the page has its window.
    void Show();

    bool OnInitDialog() override;
    bool OnSetActive() override;

  protected:
    void BuildControls(QWidget* window) override;

  private:
    std::array<QString, kFieldCount> m_labels;
    std::array<QString, kFieldCount> m_values;
    QIcon m_icon;
};

// Membership page: the virtual disks of the device and a caption that counts them.
class CPhyDevMemberPropPage : public gui::PropertyPage {
  public:
    static constexpr int IDC_LIST = 1038;
    static constexpr int IDC_CAPTION = 1039;
    struct Row {
        QString name;
        int icon = -1;
        QString state;
        QString raidLevel;
        QString capacity;
    };

    CPhyDevMemberPropPage();

    void SetRows(std::vector<Row> rows) { m_rows = std::move(rows); }
    const std::vector<Row>& Rows() const { return m_rows; }
    void SetCaptionText(const QString& text) { m_captionText = text; }
    const QString& CaptionText() const { return m_captionText; }
    void Show();

    bool OnInitDialog() override;
    bool OnSetActive() override;

  protected:
    void BuildControls(QWidget* window) override;

  private:
    std::vector<Row> m_rows;
    QString m_captionText;
};

// Support Information page: vendor, product, serial number and firmware revision.
class CPhyDevSupportPropPage : public gui::PropertyPage {
  public:
    enum Field { kVendorId, kProductId, kSerialNumber, kFirmwareRevision, kFieldCount };
    static constexpr std::array<int, kFieldCount> kLabelIds = {1044, 1045, 1046, 1047};
    static constexpr std::array<int, kFieldCount> kValueIds = {1049, 1050, 1051, 1052};

    CPhyDevSupportPropPage();

    void SetValue(Field field, const QString& text) { m_values[field] = text; }
    const QString& Value(Field field) const { return m_values[field]; }
    void Show();

    bool OnInitDialog() override;
    bool OnSetActive() override;

  protected:
    void BuildControls(QWidget* window) override;

  private:
    std::array<QString, kFieldCount> m_labels;
    std::array<QString, kFieldCount> m_values;
};

class CPhyDevPropSheet : public CModelessPropSheet {
    Q_OBJECT
  public:
    static constexpr int PHYDEV_OK = 32798;
    static constexpr int PHYDEV_HELP = 32800;

    CPhyDevPropSheet(CPropDlgUpdate* owner, QWidget* parent);

    bool OnInitDialog() override;
    int GetHelpContext(int buttonId) const override;

    CPhyDevGeneralPropPage& General() { return m_general; }
    CPhyDevMemberPropPage& Membership() { return m_member; }
    CPhyDevSupportPropPage& Support() { return m_support; }

  private:
    CPhyDevSupportPropPage m_support;
    CPhyDevMemberPropPage m_member;
    CPhyDevGeneralPropPage m_general;
};
