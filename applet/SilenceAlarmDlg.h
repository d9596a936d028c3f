// The alarm notice: a modeless window telling the administrator that a controller's alarm is
// sounding; its OK asks the owner (the controller pane) to silence the alarm.
//
// The notice is made and shown by its constructor and deletes itself: the owner gets rid of it
// with DestroyWindow, never with delete, and the deletion waits until the running handler
// (the notice's own OK included) has returned. Escape and the close box only hide it; the
// owner still counts it as open, and the next silence request destroys it.
#pragma once

#include <string>

#include "applet/gui/Dialog.h"

class CSilenceAlarmDlg : public gui::Dialog {
    Q_OBJECT
  public:
    static constexpr int kTemplateId = 197;
    static constexpr int IDC_TEXT = 1308;
    static constexpr int IDC_ICON = 1309;

    // What the notice needs of the controller pane that owns it.
    class Owner {
      public:
        virtual ~Owner() = default;
        // The host name the pane shows.
        virtual std::string GetHostName() const = 0;
        // Sends the silence request and destroys the notice (DestroyWindow); a failed
        // request raises CGuiException.
        virtual void SilenceAlarm() = 0;
        // The pane's window, the notice's parent; may be null.
        virtual QWidget* Window() const = 0;
    };

    explicit CSilenceAlarmDlg(Owner* owner);

    // Replaces the message.
    void SetText(const QString& text);
    QString Text() const;
    // Hides the notice and deletes it once the running handler has returned.
    void DestroyWindow();

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

  private:
    Owner* m_owner;
    bool m_destroyed = false;
};
