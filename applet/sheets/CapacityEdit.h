// The numeric edit of the wizard's capacity pages: digits, control characters and (unless
// integers only) a point pass; anything else beeps. A fourth decimal brings a message and the
// previous text back.
#pragma once

#include <QLineEdit>
#include <functional>

class CCapacityEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit CCapacityEdit(QWidget* parent = nullptr);

    void SetIntegersOnly(bool integersOnly) { m_integersOnly = integersOnly; }
    bool IntegersOnly() const { return m_integersOnly; }
    // The simple beep; tests replace it.
    std::function<void()> beep;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    bool m_integersOnly = true;
};
