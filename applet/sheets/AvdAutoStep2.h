// The Characteristics page of the automatic path: each characteristic stands for one RAID
// level, and only the levels the controller can build now on available devices are enabled.
#pragma once

#include <QString>
#include <cstdint>

#include "applet/sheets/AvdPage.h"

class CAvdAutoStep2 : public CAvdPage {
  public:
    static constexpr int kTemplate = 200;
    static constexpr int IDC_DESCRIPTION = 1135;
    static constexpr int IDC_RAID0 = 1327;
    static constexpr int IDC_RAID1 = 1328;
    static constexpr int IDC_RAID01 = 1332;
    static constexpr int IDC_RAID5 = 1331;
    static constexpr int IDC_RAID05 = 1330;
    static constexpr int IDC_JBOD = 1329;

    CAvdAutoStep2();

    bool OnSetActive() override;
    int OnWizardNext() override;
    bool OnCommand(int id) override;

    // Disables every characteristic, then enables those whose level is possible; a level
    // without a capability record is not possible. Throws CGuiException on a model error.
    void EnableAvailableCharacteristics();
    uint32_t ChosenLevel() const { return m_level; }

  protected:
    void BuildControls(QWidget* window) override;

  private:
    void Choose(int radioId);

    QString m_description;
    uint32_t m_level = 0xFFFF;
};
