// The RAID level page of the custom path: the levels the controller can build now, with the
// device limits of the chosen one.
#pragma once

#include <QString>
#include <cstdint>

#include "applet/sheets/AvdPage.h"

class CAvdCustomStep2 : public CAvdPage {
  public:
    static constexpr int kTemplate = 172;
    static constexpr int IDC_DESCRIPTION = 1135;
    static constexpr int IDC_RAID0 = 1127;
    static constexpr int IDC_RAID1 = 1128;
    static constexpr int IDC_RAID01 = 1129;
    static constexpr int IDC_RAID5 = 1131;
    static constexpr int IDC_RAID05 = 1133;
    static constexpr int IDC_JBOD = 1134;

    CAvdCustomStep2();

    bool OnSetActive() override;
    int OnWizardNext() override;
    bool OnCommand(int id) override;

    // Disables every level, then enables those ListAvailableRaidLevels offers. Throws.
    void EnableAvailableRaidLevels();
    uint32_t ChosenLevel() const { return m_level; }

  protected:
    void BuildControls(QWidget* window) override;

  private:
    // The level's limits and striped-groups flag into the sheet. Throws.
    void ApplyLevel(uint32_t level);

    QString m_description;
    uint32_t m_level = 0xFFFF;
};
