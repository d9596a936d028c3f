// The Devices per stripe page of RAID 0+1 and 0+5: the second and later stripes, each as wide
// as the first.
#pragma once

#include "applet/sheets/AvdDevicePage.h"

class CAvdCustomStep3A : public CAvdDevicePage {
  public:
    static constexpr int kTemplate = 192;
    static constexpr int IDC_DEVICE_LIST = 1075;
    static constexpr int IDC_DEVICE_VIEW = 1208;
    static constexpr int IDC_PER_STRIPE = 1086;
    static constexpr int IDC_STRIPE = 1310;

    CAvdCustomStep3A();

    bool OnSetActive() override;
    int OnWizardNext() override;
    int OnWizardBack() override;

    // Back and Next while the further stripes are complete; the stripe text shows the complete
    // stripes. Devices per stripe of 0 offers Back only.
    void UpdateStripeState();
    // Row i gets stripe 2 + i / devices per stripe.
    void RenumberStripes();

  protected:
    void BuildControls(QWidget* window) override;
    int NewRowStripe() const override { return m_nextStripe; }
    void AfterRemoval() override { RenumberStripes(); }
    void AfterClick() override { UpdateStripeState(); }

  private:
    int m_nextStripe = 2;
};
